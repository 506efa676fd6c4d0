# The soak: many whole downloads in one process, failing when descriptors or resident
# memory grow. Built with the benchmarks and, like them, never run by the test suite.
add_executable(bench_soak ${CMAKE_CURRENT_LIST_DIR}/soak/Soak.cpp)
target_link_libraries(bench_soak PRIVATE download serial bootsim_lib)

# The random-fault soak: 500 downloads, each to a target with one fault drawn at random
# (seeded, --seed N, --runs N), each checked against what its fault must do, and the same
# descriptor and memory figures. Run it with: cmake --build <build> --target bench_fault_soak_run
add_executable(bench_fault_soak ${CMAKE_CURRENT_LIST_DIR}/soak/FaultSoak.cpp)
target_link_libraries(bench_fault_soak PRIVATE download serial bootsim_lib)
add_custom_target(bench_fault_soak_run
  COMMAND $<TARGET_FILE:bench_fault_soak>
  DEPENDS bench_fault_soak
  USES_TERMINAL
  VERBATIM)
