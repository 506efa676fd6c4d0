# A paced full image into the simulated PIC16F877A at real-time speed, next to the
# paced simulated bootloader and the wire's own time. Run it with:
# cmake --build <build> --target bench_pic_wire
if(TARGET pic-target)
  add_custom_target(bench_pic_wire
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/pic/chip-vs-wire.sh
            $<TARGET_FILE:downloader-cli> $<TARGET_FILE:pic-target> $<TARGET_FILE:bootsim> $<TARGET_FILE:hexgen>
    DEPENDS downloader-cli pic-target bootsim hexgen pic_firmware
    USES_TERMINAL
    VERBATIM)
endif()
