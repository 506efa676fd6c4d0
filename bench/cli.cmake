# The command-line downloader's benchmark: the wall time of one paced target
# against three at once. Run it with: cmake --build <build> --target bench_cli_parallel
add_custom_target(bench_cli_parallel
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli/parallel-targets.sh
          $<TARGET_FILE:downloader-cli> $<TARGET_FILE:bootsim> $<TARGET_FILE:hexgen>
  DEPENDS downloader-cli bootsim hexgen
  USES_TERMINAL
  VERBATIM)
