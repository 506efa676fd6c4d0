# Benchmarks of the download engine: the write packet encoding of one data record,
# and a whole download of a full image to the simulated bootloader.
add_executable(bench_encode ${CMAKE_CURRENT_LIST_DIR}/download/EncodeBench.cpp)
target_link_libraries(bench_encode PRIVATE download benchmark::benchmark_main)

add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download/DownloadBench.cpp)
target_link_libraries(bench_download PRIVATE download bootsim_lib benchmark::benchmark_main)
