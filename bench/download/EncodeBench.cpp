// Time to encode one 16-byte data record line into its write packet.
// Run: build-*/bench/bench_encode
#include "download/WritePacket.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void EncodeSixteenByteRecord(benchmark::State& state)
{
    const std::string line = ":1001200025309C004112D81B072A6E08B33F1001EE";
    for (auto _ : state) {
        download::EncodedRecord record = download::EncodeWritePacket(line);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeSixteenByteRecord);

}  // namespace
