// The bootsim program: runs one simulated bootloader session, or a line of boards,
// on a pseudo-terminal and writes, compares and summarises what each received.
#include "tools/bootsim/BoardLine.h"
#include "tools/bootsim/CommandLine.h"
#include "tools/bootsim/DeviceLink.h"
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

using namespace bootsim;

volatile std::sig_atomic_t interrupted = 0;

constexpr std::chrono::milliseconds HostCloseLimit{3000};

void OnSignal(int)
{
    interrupted = 1;
}

// The program's name as started, which begins its own lines.
std::string program = "bootsim";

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

// What one session, or one board of a line, received.
struct Received {
    EndReason reason;
    const FlashImage& image;
    Counters stats;
    std::chrono::duration<double> elapsed;
};

// Writes the image, the summary and the comparison of one session and gives its
// exit code. On a line of boards `board` numbers the board's lines and file.
int Report(const CommandLine& line, const std::map<std::uint16_t, std::uint16_t>& expected,
           const Received& got, std::size_t board)
{
    int code = ExitEnded;
    switch (got.reason) {
    case EndReason::EndCommand: break;
    case EndReason::TimedOut: code = ExitTimedOut; break;
    default: code = ExitNoEnd; break;
    }
    const std::string prefix = board > 0 ? "board " + std::to_string(board) + ": " : "";

    if (!line.image.empty()) {
        const std::string path = board > 0 ? BoardImagePath(line.image, board) : line.image;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << WriteIntelHex(got.image);
        if (!out.flush()) {
            std::cerr << program << ": cannot write " << path << "\n";
            code = ExitUsage;
        }
    }
    if (line.summary) {
        const Counters& c = got.stats;
        char buffer[200];
        std::snprintf(buffer, sizeof buffer, "%s: %s%zu packets, %zu words, %zu errors, %.3f seconds",
                      program.c_str(), prefix.c_str(), c.packets, c.words, c.errors, got.elapsed.count());
        std::cout << buffer;
        if (board > 0) {
            std::cout << ", " << Describe(got.reason);
        }
        std::cout << "\n";
    }
    if (!line.compare.empty()) {
        const ImageComparison comparison = CompareImage(got.image, expected);
        if (comparison.Matches()) {
            std::cout << prefix << "image matches " << line.compare << " (" << comparison.expectedWords
                      << " words)\n";
        } else {
            const ImageDifference& d = *comparison.difference;
            char address[8];
            std::snprintf(address, sizeof address, "0x%04X", d.address);
            std::cout << prefix << "image differs from " << line.compare << ": first difference at word "
                      << address << " (expected " << Word(d.expected) << ", got " << Word(d.got) << ")\n";
            code = ExitDiffers;
        }
    }
    std::cout.flush();
    return code;
}

int RunSession(const CommandLine& line, const std::map<std::uint16_t, std::uint16_t>& expected)
{
    std::optional<Simulator> simulator;
    try {
        simulator.emplace(line.options);
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return ExitUsage;
    }
    DeviceLink link(line.link);
    if (!line.link.empty() && !link.Make(simulator->SlavePath())) {
        std::cerr << program << ": " << link.Problem() << "\n";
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
    if (simulator->Reason() == EndReason::EndCommand) {
        // The host finishes its run (final line pulse, closing the port) on a line
        // that is still up.
        simulator->WaitHostClosed(HostCloseLimit);
    }
    const FlashImage image = simulator->Image();
    return Report(line, expected, {simulator->Reason(), image, simulator->Stats(), simulator->Elapsed()}, 0);
}

int RunBoards(const CommandLine& line, const std::map<std::uint16_t, std::uint16_t>& expected)
{
    BoardLineOptions options;
    options.base = line.options;
    options.boards = line.boards;
    options.nextBoardAfter = line.nextBoardAfter;
    options.link = line.link;
    options.unplugBetween = line.unplugBetween;
    options.boardOptions = line.boardOptions;
    // Each board's outputs are written as it ends, before the next board answers.
    int code = ExitEnded;
    options.onBoardEnd = [&](const BoardResult& board) {
        code = WorseExit(code, Report(line, expected, {board.reason, board.image, board.stats, board.elapsed},
                                      board.board));
    };
    std::optional<BoardLine> boards;
    try {
        boards.emplace(std::move(options));
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return ExitUsage;
    }
    boards->Start();
    std::cout << boards->SlavePath() << std::endl;
    while (!boards->WaitForEnd(std::chrono::milliseconds{50})) {
        if (interrupted) {
            boards->Stop();
        }
    }
    boards->Stop();
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    program = ProgramName(argc > 0 ? argv[0] : "");
    CommandLine line;
    const std::string error = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line);
    if (!error.empty()) {
        std::cerr << program << ": " << error << "\nTry " << program << " --help.\n";
        return ExitUsage;
    }
    if (line.help) {
        std::cout << HelpText(program);
        return ExitEnded;
    }

    std::map<std::uint16_t, std::uint16_t> expected;
    if (!line.compare.empty()) {
        std::string text;
        if (!ReadFile(line.compare, text)) {
            std::cerr << program << ": cannot read " << line.compare << "\n";
            return ExitUsage;
        }
        const HexContents contents = ReadIntelHex(text);
        if (!contents.ok()) {
            std::cerr << program << ": " << line.compare << ", " << contents.error << "\n";
            return ExitUsage;
        }
        expected = ProgramWords(contents);
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    // A script that stopped reading the output must not cost the outputs.
    std::signal(SIGPIPE, SIG_IGN);

    return line.boards > 0 ? RunBoards(line, expected) : RunSession(line, expected);
}
