# The soak: many whole downloads in one process, failing when descriptors or resident
# memory grow. Built with the benchmarks and, like them, never run by the test suite.
add_executable(bench_soak ${CMAKE_CURRENT_LIST_DIR}/soak/Soak.cpp)
target_link_libraries(bench_soak PRIVATE download serial bootsim_lib)
