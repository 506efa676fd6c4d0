// The soak: 200 downloads of a 256-record file in one process over one port to the
// simulated target, and whether descriptors or resident memory grew meanwhile.
// Run: build-*/bench/bench_soak   (exit 0: nothing grew; 1: growth; 2: a download failed)
// With AddressSanitizer, add ASAN_OPTIONS=quarantine_size_mb=0: its quarantine keeps
// freed memory resident and would read as growth.
#include "ProcessFigures.h"
#include "download/Engine.h"
#include "serial/ComPort.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int Downloads = 200;
constexpr std::size_t Records = 256;
constexpr long MemoryGrowthLimitKiB = 1024;

// A window that shows nothing and whose pulse ends at once: the soak is about what
// the runs leave behind, not about their length.
class SoakHost : public download::Host {
public:
    void ShowMessage(const download::Message& message) override { last = message.text; }
    void SetProgress(int) override {}
    void PumpEvents() override {}
    void PulseWait() override {}
    std::string PortName() override { return port; }
    void ShowDiagnostic(std::string_view) override {}

    std::string port;
    std::string last;
};

using soak::Figures;
using soak::Measure;

void Print(int download, const Figures& figures)
{
    std::cout << "after download " << download << ": " << figures.descriptors << " open descriptors, VmRSS "
              << figures.residentKiB << " kB" << std::endl;
}

}  // namespace

int main()
{
    char path[] = "/tmp/bench-soak-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        std::cerr << "cannot create the HEX file\n";
        return 2;
    }
    ::close(fd);
    std::ofstream(path, std::ios::binary) << hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});

    SoakHost host;
    serial::ComPort port;
    download::RunFlags flags;
    download::Engine engine(host, port, flags);
    Figures first;
    Figures last;
    int result = 0;
    for (int download = 1; download <= Downloads; ++download) {
        {
            bootsim::Options options;
            options.sessionLimit = 60s;
            bootsim::Simulator target(options);
            target.Start();
            host.port = target.SlavePath();
            const download::RunOutcome outcome = engine.Programing(path);
            if (outcome != download::RunOutcome::Written || target.Stats().words != Records * 8) {
                std::cerr << "download " << download << " failed: " << host.last << '\n';
                result = 2;
                break;
            }
        }
        if (download == 1)
            Print(download, first = Measure());
        if (download == Downloads)
            Print(download, last = Measure());
    }
    ::unlink(path);
    if (result != 0)
        return result;
    if (last.descriptors > first.descriptors) {
        std::cerr << "descriptors grew by " << last.descriptors - first.descriptors << '\n';
        result = 1;
    }
    if (last.residentKiB - first.residentKiB > MemoryGrowthLimitKiB) {
        std::cerr << "resident memory grew by " << last.residentKiB - first.residentKiB << " kB\n";
        result = 1;
    }
    return result;
}
