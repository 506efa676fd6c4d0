# The serial port's benchmark: one exchange's port operations against a bare
# write and read of the same bytes on the same pseudo-terminal.
add_executable(bench_serial_roundtrip ${CMAKE_CURRENT_LIST_DIR}/serial/RoundTrip.cpp)
target_link_libraries(bench_serial_roundtrip PRIVATE serial test_support Threads::Threads)
