# The network port's benchmark: a whole paced download through ser2net on loopback
# against the same download on the local pseudo-terminal, with the recommended ser2net
# settings and with its defaults, and the unpaced exchange rate of both ways. Needs
# ser2net (/usr/sbin/ser2net, or $SER2NET). Run: <build>/bench/bench_network
add_executable(bench_network ${CMAKE_CURRENT_LIST_DIR}/network/NetworkBench.cpp)
target_link_libraries(bench_network PRIVATE download serial bootsim_lib test_support benchmark::benchmark_main)
