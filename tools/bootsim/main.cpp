// The bootsim program: runs one simulated bootloader session on a pseudo-terminal
// and writes, compares and summarises what it received.
#include "tools/bootsim/CommandLine.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t interrupted = 0;

constexpr std::chrono::milliseconds HostCloseLimit{3000};

void OnSignal(int) { interrupted = 1; }

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

std::string Word(const std::optional<std::uint16_t>& word)
{
    if (!word) {
        return "none";
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%04X", *word);
    return buffer;
}

class Link {
public:
    Link(std::string path, const std::string& target) : path_(std::move(path))
    {
        if (path_.empty()) {
            return;
        }
        char existing[256];
        const ssize_t size = ::readlink(path_.c_str(), existing, sizeof existing);
        if (size >= 0) {
            ::unlink(path_.c_str());
        }
        made_ = ::symlink(target.c_str(), path_.c_str()) == 0;
        target_ = target;
    }
    ~Link()
    {
        char now[256];
        const ssize_t size = made_ ? ::readlink(path_.c_str(), now, sizeof now - 1) : -1;
        if (size >= 0 && std::string(now, static_cast<std::size_t>(size)) == target_) {
            ::unlink(path_.c_str());
        }
    }
    bool Failed() const { return !path_.empty() && !made_; }

private:
    std::string path_;
    std::string target_;
    bool made_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    using namespace bootsim;
    CommandLine line;
    const std::string error =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line);
    if (!error.empty()) {
        std::cerr << "bootsim: " << error << "\nTry bootsim --help.\n";
        return ExitUsage;
    }
    if (line.help) {
        std::cout << HelpText();
        return ExitEnded;
    }

    std::map<std::uint16_t, std::uint16_t> expected;
    if (!line.compare.empty()) {
        std::string text;
        if (!ReadFile(line.compare, text)) {
            std::cerr << "bootsim: cannot read " << line.compare << "\n";
            return ExitUsage;
        }
        const HexContents contents = ReadIntelHex(text);
        if (!contents.ok()) {
            std::cerr << "bootsim: " << line.compare << ", " << contents.error << "\n";
            return ExitUsage;
        }
        expected = ProgramWords(contents);
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    // A script that stopped reading the output must not cost the outputs.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<Simulator> simulator;
    try {
        simulator.emplace(line.options);
    } catch (const std::exception& e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return ExitUsage;
    }
    Link link(line.link, simulator->SlavePath());
    if (link.Failed()) {
        std::cerr << "bootsim: cannot make the link " << line.link << "\n";
        return ExitUsage;
    }
    // The first line tells scripts that the line and its link are ready.
    simulator->Start();
    std::cout << simulator->SlavePath() << std::endl;
    while (!simulator->WaitForEnd(std::chrono::milliseconds{50})) {
        if (interrupted) {
            simulator->Stop();
        }
    }
    simulator->Stop();

    int code = ExitEnded;
    switch (simulator->Reason()) {
    case EndReason::EndCommand:
        // The host finishes its run (final line pulse, closing the port) on a line
        // that is still up.
        simulator->WaitHostClosed(HostCloseLimit);
        break;
    case EndReason::TimedOut: code = ExitTimedOut; break;
    default: code = ExitNoEnd; break;
    }

    const FlashImage image = simulator->Image();
    if (!line.image.empty()) {
        std::ofstream out(line.image, std::ios::binary | std::ios::trunc);
        out << WriteIntelHex(image);
        if (!out.flush()) {
            std::cerr << "bootsim: cannot write " << line.image << "\n";
            code = ExitUsage;
        }
    }
    if (line.summary) {
        const Counters c = simulator->Stats();
        char buffer[160];
        std::snprintf(buffer, sizeof buffer,
                      "bootsim: %zu packets, %zu words, %zu errors, %.3f seconds", c.packets,
                      c.words, c.errors, simulator->Elapsed().count());
        std::cout << buffer << "\n";
    }
    if (!line.compare.empty()) {
        const ImageComparison comparison = CompareImage(image, expected);
        if (comparison.Matches()) {
            std::cout << "image matches " << line.compare << " (" << comparison.expectedWords
                      << " words)\n";
        } else {
            const ImageDifference& d = *comparison.difference;
            char address[8];
            std::snprintf(address, sizeof address, "0x%04X", d.address);
            std::cout << "image differs from " << line.compare
                      << ": first difference at word " << address << " (expected "
                      << Word(d.expected) << ", got " << Word(d.got) << ")\n";
            code = ExitDiffers;
        }
    }
    std::cout.flush();
    return code;
}
