# The window's benchmark: its time from start to the first search byte on the port,
# the Qt window on Linux against the Win32 window under Wine, and the programs' sizes.
# Run it with: cmake --build <build> --target bench_window (the Wine rows need the
# Windows build, scripts/test --windows; DOWNLOADER_WINDOWS_BUILD names another one).
add_executable(bench_window_first_byte ${CMAKE_CURRENT_LIST_DIR}/window/FirstByteClock.cpp)
target_link_libraries(bench_window_first_byte PRIVATE test_support bootsim_lib)

if(TARGET downloader)
  add_custom_target(bench_window
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/window/first-search-byte.sh
            $<TARGET_FILE:downloader> $<TARGET_FILE:bench_window_first_byte>
            ${CMAKE_SOURCE_DIR}/examples/sample.hex ${CMAKE_SOURCE_DIR}/build-windows
    DEPENDS downloader bench_window_first_byte
    USES_TERMINAL
    VERBATIM)
endif()
