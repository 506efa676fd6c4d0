# Benchmarks of the download engine: the write packet encoding of one data record.
add_executable(bench_encode ${CMAKE_CURRENT_LIST_DIR}/download/EncodeBench.cpp)
target_link_libraries(bench_encode PRIVATE download benchmark::benchmark_main)
