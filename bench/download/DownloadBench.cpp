// A whole download of a full 0x2000-word image (1024 records of 16 bytes) to the
// simulated bootloader over a real port: paced at 19200 baud and unpaced.
// Run: build-*/bench/bench_download
#include "download/Engine.h"
#include "serial/ComPort.h"
#include "tools/bootsim/Protocol.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// This is the same 250 ms as TPulseTimer::IntervalMs.
constexpr std::chrono::milliseconds PulseLength{250};
constexpr std::size_t RecordBytes = 16;
// Each write packet is 21 bytes: the 16 data bytes plus 5 more.
constexpr std::size_t PacketBytes = 5 + RecordBytes;
constexpr std::size_t WriteReplyBytes = 2;

// A window that shows nothing and whose pulse waits last as long as the real timer's.
class QuietHost : public download::Host {
public:
    explicit QuietHost(std::string port) : port_(std::move(port)) {}
    void ShowMessage(const download::Message&) override {}
    void SetProgress(int) override {}
    void PumpEvents() override {}
    void PulseWait() override { std::this_thread::sleep_for(PulseLength); }
    std::string PortName() override { return port_; }
    void ShowDiagnostic(std::string_view) override {}

private:
    std::string port_;
};

std::string WriteImageFile()
{
    // mkstemp creates a unique file. It is closed at once and rewritten through ofstream, and the
    // caller removes it after the runs.
    char path[] = "/tmp/bench-download-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0)
        ::close(fd);
    std::ofstream(path, std::ios::binary)
        << hexgen::MakeSampleHex(hexgen::SampleShape{.records = 1024, .recordBytes = RecordBytes});
    return path;
}

void Download(benchmark::State& state, bool paced)
{
    const std::string path = WriteImageFile();
    double wall = 0;
    double wire = 0;
    std::size_t packets = 0;
    // Each iteration builds a fresh simulator, host, port and engine, so no state carries over
    // between runs. Only the Programing call is timed.
    for (auto _ : state) {
        bootsim::Options options;
        options.paced = paced;
        bootsim::Simulator target(options);
        target.Start();
        QuietHost host(target.SlavePath());
        serial::ComPort port;
        download::RunFlags flags;
        download::Engine engine(host, port, flags);

        const auto start = std::chrono::steady_clock::now();
        const download::RunOutcome outcome = engine.Programing(path);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome != download::RunOutcome::Written) {
            state.SkipWithError("the download did not succeed");
            break;
        }
        const bootsim::Counters stats = target.Stats();
        packets += stats.packets;
        // Each search attempt is a byte each way; each packet and its answer; CmdEnd and RepOK.
        const std::size_t bytes = 2 * stats.searches + stats.packets * (PacketBytes + WriteReplyBytes) + 2;
        wire += std::chrono::duration<double>(bootsim::ByteTime * bytes).count();
    }
    std::remove(path.c_str());
    // The counters charge two pulse waits per run, which is 0.5 s.
    const double pulses = 2 * std::chrono::duration<double>(PulseLength).count();
    state.counters["wall_s"] = wall / static_cast<double>(state.iterations());
    state.counters["wire_s"] = wire / static_cast<double>(state.iterations());
    // A ratio of 1.0 means a run took exactly its bytes' time at 19200 baud plus the two pulses.
    state.counters["ratio_to_wire_and_pulses"] =
        wall / (wire + pulses * static_cast<double>(state.iterations()));
    state.counters["exchanges_per_s"] =
        static_cast<double>(packets) / (wall - pulses * static_cast<double>(state.iterations()));
}

// The paced run does one iteration, reported in seconds. The unpaced one does three, in
// milliseconds. UseRealTime reports wall-clock time.
BENCHMARK_CAPTURE(Download, paced_19200, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Download, unpaced, false)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
