# The command-line downloader's benchmark: the wall time of one paced target
# against three at once. Run it with: cmake --build <build> --target bench_cli_parallel
add_custom_target(bench_cli_parallel
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli/parallel-targets.sh
          $<TARGET_FILE:downloader-cli> $<TARGET_FILE:bootsim> $<TARGET_FILE:hexgen>
  DEPENDS downloader-cli bootsim hexgen
  USES_TERMINAL
  VERBATIM)

# --check on a 200 MB file against a small one: peak memory and time.
# Run it with: cmake --build <build> --target bench_cli_check
add_custom_target(bench_cli_check
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli/check-large.sh $<TARGET_FILE:downloader-cli> $<TARGET_FILE:hexgen> 200
  DEPENDS downloader-cli hexgen
  USES_TERMINAL
  VERBATIM)

# A paced full image without and with --trace. Run it with:
# cmake --build <build> --target bench_cli_trace
add_custom_target(bench_cli_trace
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli/trace-overhead.sh
          $<TARGET_FILE:downloader-cli> $<TARGET_FILE:bootsim> $<TARGET_FILE:hexgen>
  DEPENDS downloader-cli bootsim hexgen
  USES_TERMINAL
  VERBATIM)

# Peak memory of --check and of a download over a file of one 300,000,000-character
# line against a 46 KB image. Run it with: cmake --build <build> --target bench_cli_huge_line
add_custom_target(bench_cli_huge_line
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli/huge-line.sh
          $<TARGET_FILE:downloader-cli> $<TARGET_FILE:bootsim> $<TARGET_FILE:hexgen> 300000000
  DEPENDS downloader-cli bootsim hexgen
  USES_TERMINAL
  VERBATIM)

# A station of 20 paced boards against single downloads: time per board, memory and
# descriptors after board 1 and 20. Run it with: cmake --build <build> --target bench_cli_station
add_custom_target(bench_cli_station
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli/station.sh
          $<TARGET_FILE:downloader-cli> $<TARGET_FILE:bootsim> $<TARGET_FILE:hexgen>
  DEPENDS downloader-cli bootsim hexgen
  USES_TERMINAL
  VERBATIM)

# One downloader-cli with 1, 16, 64, 128 and 256 -p over paced boards: wall time against
# one board's, the parent's descriptors and memory, every image checked. Run it with:
# cmake --build <build> --target bench_cli_many_boards
add_custom_target(bench_cli_many_boards
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli/many-boards.sh
          $<TARGET_FILE:downloader-cli> $<TARGET_FILE:bootsim> $<TARGET_FILE:hexgen>
  DEPENDS downloader-cli bootsim hexgen
  USES_TERMINAL
  VERBATIM)
