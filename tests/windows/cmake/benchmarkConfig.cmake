# Stand-in for Google Benchmark in the Windows build, which has no benchmarks: the
# bench/ targets are declared but never built there. scripts/lib/windows.sh points benchmark_DIR here.
foreach(name benchmark benchmark_main)
  if(NOT TARGET benchmark::${name})
    add_library(benchmark::${name} INTERFACE IMPORTED)
  endif()
endforeach()
set(benchmark_FOUND TRUE)
