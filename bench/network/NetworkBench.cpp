// A whole download of a full 0x2000-word image (1024 records of 16 bytes) through
// ser2net on loopback (rfc2217://127.0.0.1:PORT) against the same image on the local
// pseudo-terminal, for the ser2net settings that the README recommends and for
// ser2net's own defaults. Local and network runs alternate, five of each; the
// figures are the median of each way and their ratio. Paced at 19200 baud for the
// time a user waits, unpaced for the exchange rate the connection itself allows (and,
// unpaced, each of the two settings alone). About 6 minutes.
// Run: build-*/bench/bench_network   ($SER2NET names another ser2net program)
#include "download/Engine.h"
#include "serial/ComPort.h"
#include "tests/support/Ser2netServer.h"
#include "tools/bootsim/Protocol.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds PulseLength{250};
constexpr std::size_t Records = 1024;
constexpr std::size_t RecordBytes = 16;
constexpr std::size_t PacketBytes = 5 + RecordBytes;
constexpr std::size_t WriteReplyBytes = 2;
constexpr int RunsEachWay = 5;

using Clock = std::chrono::steady_clock;

// A window that shows nothing and whose pulse waits last as long as the real timer's.
// It notes when the writing starts and when the last pulse does, which the end
// command's answer precedes: the write phase between them.
class QuietHost : public download::Host {
public:
    explicit QuietHost(std::string port) : port_(std::move(port)) {}
    void ShowMessage(const download::Message& message) override { Note(message.text); }
    void SetProgress(int) override {}
    void PumpEvents() override {}
    void PulseWait() override
    {
        lastPulse_ = Clock::now();
        std::this_thread::sleep_for(PulseLength);
    }
    std::string PortName() override { return port_; }
    void ShowDiagnostic(std::string_view line) override { Note(line); }
    void WritingStarted() override { writingStarted_ = Clock::now(); }

    // What the run said, for a run that failed.
    const std::string& Said() const { return said_; }
    double WriteSeconds() const
    {
        return std::chrono::duration<double>(lastPulse_ - writingStarted_).count();
    }

private:
    void Note(std::string_view line)
    {
        said_ += said_.empty() ? "" : " / ";
        said_ += line;
    }

    std::string port_;
    std::string said_;
    Clock::time_point writingStarted_{};
    Clock::time_point lastPulse_{};
};

std::string WriteImageFile()
{
    char path[] = "/tmp/bench-network-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0)
        ::close(fd);
    std::ofstream(path, std::ios::binary)
        << hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records, .recordBytes = RecordBytes});
    return path;
}

struct RunFigures {
    double wallSeconds = 0;   // the whole run, as the user waits for it
    double wireSeconds = 0;   // the bytes' own time at 19200 baud
    double writeSeconds = 0;  // from the first packet to the end command's answer
    std::size_t packets = 0;
    std::string failure;  // empty when the image was written whole
};

// One download to a fresh simulated target: on its pseudo-terminal, or through a
// ser2net of the given settings that bridges to it. The server starts before the
// clock does; the run's time is the whole run, from the port's opening to its close
// after the final pulse.
RunFigures RunOnce(const std::string& image, bool paced,
                   const std::optional<test_support::Ser2netConfig>& network)
{
    RunFigures figures;
    bootsim::Options options;
    options.paced = paced;
    bootsim::Simulator target(options);
    target.Start();
    std::optional<test_support::Ser2netServer> server;
    std::string portName = target.SlavePath();
    if (network) {
        test_support::Ser2netConfig config = *network;
        config.device = target.SlavePath();
        try {
            server.emplace(config);
        } catch (const std::exception& error) {
            figures.failure = error.what();
            return figures;
        }
        portName = server->PortName();
    }
    QuietHost host(portName);
    serial::ComPort port;
    download::RunFlags flags;
    download::Engine engine(host, port, flags);

    const auto start = Clock::now();
    const download::RunOutcome outcome = engine.Programing(image);
    figures.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.writeSeconds = host.WriteSeconds();

    const bootsim::Counters stats = target.Stats();
    figures.packets = stats.packets;
    // Each search attempt is a byte each way; each packet and its answer; CmdEnd and RepOK.
    const std::size_t bytes = 2 * stats.searches + stats.packets * (PacketBytes + WriteReplyBytes) + 2;
    figures.wireSeconds = std::chrono::duration<double>(bootsim::ByteTime * bytes).count();
    if (outcome != download::RunOutcome::Written)
        figures.failure = "the download over " + portName + " did not succeed (outcome " +
                          std::to_string(static_cast<int>(outcome)) + "): " + host.Said() +
                          (server ? "; ser2net printed: " + server->Output() : std::string());
    else if (stats.packets != Records || stats.errors != 0)
        figures.failure = "the target over " + portName + " took " + std::to_string(stats.packets) +
                          " packets with " + std::to_string(stats.errors) + " refused";
    return figures;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Exchanges per second of the write phase: the packets and the end command.
double ExchangeRate(const RunFigures& run)
{
    return static_cast<double>(run.packets + 1) / run.writeSeconds;
}

std::string List(const std::vector<double>& values, const char* format)
{
    std::string text;
    for (const double value : values) {
        char one[32];
        std::snprintf(one, sizeof one, format, value);
        text += text.empty() ? one : std::string(" ") + one;
    }
    return text;
}

void LocalAgainstNetwork(benchmark::State& state, bool paced, bool nodelay, bool chardelay)
{
    const std::string image = WriteImageFile();
    const test_support::Ser2netConfig config{
        .device = {}, .rfc2217 = true, .nodelay = nodelay, .chardelay = chardelay};
    for (auto _ : state) {
        std::vector<double> local, network, localRate, networkRate;
        double wire = 0;
        std::string failure;
        for (int run = 0; run < RunsEachWay && failure.empty(); ++run) {
            const RunFigures here = RunOnce(image, paced, std::nullopt);
            if (!here.failure.empty()) {
                failure = here.failure;
                break;
            }
            const RunFigures there = RunOnce(image, paced, config);
            if (!there.failure.empty()) {
                failure = there.failure;
                break;
            }
            local.push_back(here.wallSeconds);
            network.push_back(there.wallSeconds);
            localRate.push_back(ExchangeRate(here));
            networkRate.push_back(ExchangeRate(there));
            wire = here.wireSeconds;
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        const double localMedian = Median(local);
        const double networkMedian = Median(network);
        state.SetIterationTime(networkMedian);
        state.counters["local_s"] = localMedian;
        state.counters["network_s"] = networkMedian;
        state.counters["network_to_local"] = networkMedian / localMedian;
        state.counters["local_exch_per_s"] = Median(localRate);
        state.counters["network_exch_per_s"] = Median(networkRate);
        if (paced)
            state.counters["wire_and_pulses_s"] =
                wire + 2 * std::chrono::duration<double>(PulseLength).count();
        std::fprintf(stderr,
                     "%s, ser2net %s, chardelay %s: local runs %s s (%s exchanges/s); "
                     "network runs %s s (%s exchanges/s)\n",
                     paced ? "paced" : "unpaced", nodelay ? "tcp(nodelay)" : "tcp",
                     chardelay ? "true" : "false", List(local, "%.3f").c_str(),
                     List(localRate, "%.0f").c_str(), List(network, "%.3f").c_str(),
                     List(networkRate, "%.0f").c_str());
    }
    std::remove(image.c_str());
}

// The settings the README recommends: no Nagle delay on the server's writes, and no
// wait for more characters before each character from the board is sent on.
BENCHMARK_CAPTURE(LocalAgainstNetwork, paced_recommended, true, true, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// ser2net's own defaults, to show what the two settings are worth.
BENCHMARK_CAPTURE(LocalAgainstNetwork, paced_ser2net_defaults, true, false, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(LocalAgainstNetwork, unpaced_recommended, false, true, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LocalAgainstNetwork, unpaced_ser2net_defaults, false, false, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Each of the two settings alone, unpaced: what each one costs.
BENCHMARK_CAPTURE(LocalAgainstNetwork, unpaced_nodelay_only, false, true, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LocalAgainstNetwork, unpaced_chardelay_off_only, false, false, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
