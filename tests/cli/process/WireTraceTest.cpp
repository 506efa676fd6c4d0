// The wire trace and the line on what was not written: trace file names of several
// ports, a trace whose bytes are those the simulated target saw, traces of exchanges
// whose read limit ran out, trace files refused because the run reads them or the
// log would lose its lines to them, traces
// whose writes fail while the download goes on, and the not-written line after a
// successful run.
#include "CliProcess.h"

#include "cli/common/CommandLine.h"
#include "cli/run/TerminalHost.h"
#include "serial/ComPort.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/resource.h>

namespace cli {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct PathCase {
    const char* trace;
    const char* port;
    const char* file;
};

TEST(TracePathFor, AddsThePortsLastNamePartBeforeTheExtension)
{
    const std::vector<PathCase> cases{
        {"trace.txt", "COM3", "trace-COM3.txt"},
        {"trace.txt", "/dev/ttyUSB0", "trace-ttyUSB0.txt"},
        {"logs/run.d/trace", "COM1", "logs/run.d/trace-COM1"},
        {"t.x.log", "/dev/serial/by-id/usb-FTDI-if00-port0", "t.x-usb-FTDI-if00-port0.log"},
        {".trace", "/dev/ttyACM1", ".trace-ttyACM1"},
        {"trace.txt", "\\\\.\\COM10", "trace-COM10.txt"},
        {"-", "/dev/ttyUSB0", "-"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(TracePathFor(c.trace, c.port), c.file) << c.trace << " + " << c.port;
}

TEST(TraceOption, EachChildGetsItsOwnFile)
{
    CommandLine parent;
    ASSERT_EQ(
        ParseCommandLine({"--trace", "out/trace.txt", "-p", "COM1", "-p", "/dev/ttyUSB0", "a.hex"}, parent),
        "");
    CommandLine child;
    ASSERT_EQ(ParseCommandLine(ChildArguments(parent, "/dev/ttyUSB0"), child), "");
    EXPECT_EQ(child.tracePath, "out/trace-ttyUSB0.txt");
    EXPECT_EQ(child.ports, std::vector<std::string>{"/dev/ttyUSB0"});
}

TEST(TraceOption, RefusesWhatCannotWork)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"a.hex", "--trace"}, "option '--trace' needs a value"},
        {{"--trace=", "a.hex"}, "an empty trace file name"},
        {{"--trace", "t.txt", "-p", "/dev/a/x", "-p", "/dev/b/x", "a.hex"},
         "ports '/dev/a/x' and '/dev/b/x' would share the trace file 't-x.txt'"},
        {{"--check", "-p", "COM1", "a.hex"},
         "--check reads files only: it takes no port, no trace, no --repeat and no log"},
        {{"--check"}, "no HEX file given"},
    };
    for (const auto& [args, error] : cases) {
        CommandLine line;
        EXPECT_EQ(ParseCommandLine(args, line), error);
    }
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({"--check", "a.hex", "b.hex"}, line), "");
    EXPECT_EQ(line.checkFiles, (std::vector<std::string>{"a.hex", "b.hex"}));
}

// One line of a trace: its time, its event and the rest.
struct TraceLine {
    long long micros = 0;
    std::string event;
    std::string detail;
};

std::vector<TraceLine> ParseTrace(const std::string& text)
{
    std::vector<TraceLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] < '0' || line[0] > '9')
            continue;  // the header, or a status line on the same stream
        TraceLine entry;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), entry.micros);
        EXPECT_EQ(error, std::errc{}) << line;
        const std::string rest = line.substr(static_cast<std::size_t>(end - line.data()) + 1);
        const std::size_t space = rest.find(' ');
        entry.event = rest.substr(0, space);
        entry.detail = space == std::string::npos ? "" : rest.substr(space + 1);
        lines.push_back(entry);
    }
    return lines;
}

Bytes HexBytes(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    for (std::string pair; in >> pair;)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

// The bytes a read line says came back: "..., got 2 in 812 us: E7 E4".
Bytes ReadBytes(const std::string& detail)
{
    const std::size_t at = detail.find(" us: ");
    return at == std::string::npos ? Bytes{} : HexBytes(detail.substr(at + 5));
}

std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Details(const std::vector<TraceLine>& lines, const std::string& event)
{
    std::vector<std::string> details;
    for (const TraceLine& line : lines)
        if (line.event == event)
            details.push_back(line.detail);
    return details;
}

TEST(WireTrace, HoldsEveryByteTheTargetSawInOrder)
{
    bootsim::Options options;
    options.keepWire = true;
    options.sessionLimit = 60s;
    bootsim::Simulator target(options);
    target.Start();
    testing::TempFolder folder;
    const std::string hex =
        folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5}));
    const std::string tracePath = (folder.Path() / "trace.txt").string();
    testing::CliProcess program(folder.Path(), "",
                                {"-q", "-p", target.SlavePath(), "--trace", tracePath, hex});
    const std::optional<int> code = program.Wait(60s);
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(*code, 0) << program.Status();
    ASSERT_TRUE(target.WaitForEnd(5s));
    target.Stop();

    const std::string text = ReadWhole(tracePath);
    EXPECT_EQ(text.rfind("# downloader-cli trace of " + target.SlavePath() + ":", 0), 0u) << text;
    const std::vector<TraceLine> lines = ParseTrace(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().event, "open");
    EXPECT_EQ(lines.front().detail, target.SlavePath() + ": opened");
    EXPECT_EQ(lines.back().event, "close");

    Bytes written;
    Bytes read;
    std::vector<std::string> lineMoves;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TraceLine& line = lines[i];
        if (i > 0) {
            EXPECT_GE(line.micros, lines[i - 1].micros) << line.event << " " << line.detail;
        }
        if (line.event == "write") {
            const Bytes bytes = HexBytes(line.detail.substr(line.detail.find(':') + 1));
            EXPECT_EQ(line.detail.substr(0, line.detail.find(':')), std::to_string(bytes.size()));
            written.insert(written.end(), bytes.begin(), bytes.end());
        } else if (line.event == "read") {
            const Bytes bytes = ReadBytes(line.detail);
            read.insert(read.end(), bytes.begin(), bytes.end());
        } else if (line.event == "dtr" || line.event == "rts" || line.event == "pulse") {
            lineMoves.push_back(line.event + " " + line.detail);
        }
    }
    const bootsim::WireBytes wire = target.Wire();
    EXPECT_EQ(written, wire.received);
    EXPECT_EQ(read, wire.sent);
    EXPECT_EQ(lineMoves, (std::vector<std::string>{"dtr on", "rts on", "pulse 250 ms", "rts off", "dtr off",
                                                   "rts on", "pulse 250 ms", "rts off", "dtr off"}));
    EXPECT_EQ(Details(lines, "message"), (std::vector<std::string>{"Press RESET on the Target PIC.",
                                                                   "Writing.", "File Written Correctly."}));
    EXPECT_EQ(Details(lines, "exchange"), std::vector<std::string>(5 + 1, "right"));
    EXPECT_EQ(Details(lines, "not-sent"), (std::vector<std::string>{"word 0x2007", "word 0x2100"}));
    EXPECT_EQ(Details(lines, "timeouts"),
              (std::vector<std::string>{"search: gap none, limit 1 ms x n + 100 ms",
                                        "link: gap 50 ms, limit 100 ms x n + 1000 ms"}));
}

struct SilenceCase {
    const char* name;
    std::function<void(bootsim::Options&)> fault;
    bool toStandardError;  // --trace -
    std::string limit;     // the start of the read line that ran out
    std::chrono::milliseconds wait;
};

void PrintTo(const SilenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SilentReply : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SilentReply, TraceShowsTheReadLimitRunningOut)
{
    const SilenceCase& c = GetParam();
    bootsim::Options options;
    options.sessionLimit = 60s;
    c.fault(options);
    bootsim::Simulator target(options);
    target.Start();
    testing::TempFolder folder;
    const std::string hex =
        folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 3}));
    const std::string tracePath = (folder.Path() / "trace.txt").string();
    testing::CliProcess program(
        folder.Path(), "",
        {"-q", "-p", target.SlavePath(), "--trace", c.toStandardError ? "-" : tracePath, hex});
    const std::optional<int> code = program.Wait(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1) << program.Status();

    const std::vector<TraceLine> lines =
        ParseTrace(c.toStandardError ? program.Status() : ReadWhole(tracePath));
    const auto silent = std::find_if(lines.begin(), lines.end(), [](const TraceLine& line) {
        return line.event == "read" && line.detail.find(": got 0 in ") != std::string::npos;
    });
    ASSERT_NE(silent, lines.end()) << program.Status();
    EXPECT_EQ(silent->detail.rfind(c.limit + ", gap 50 ms: got 0 in ", 0), 0u) << silent->detail;
    const std::string took = silent->detail.substr(silent->detail.find(" in ") + 4);
    const long long micros = std::stoll(took);
    // The port keeps the whole limit, and gives up soon after it.
    EXPECT_GE(micros, std::chrono::microseconds(c.wait).count());
    EXPECT_LT(micros, std::chrono::microseconds(c.wait + 500ms).count());

    // Up to the port's closing: the program's own lines about the board may follow it.
    std::vector<std::string> after;
    for (auto line = silent + 1; line != lines.end() && (after.empty() || after.back() != "close"); ++line)
        after.push_back(line->event +
                        (line->event == "message" || line->event == "exchange" ? " " + line->detail : ""));
    const std::vector<std::string> expected{
        "purge", "exchange failed", "message Communication Timeout ERROR.", "message Write Failed.", "dtr",
        "close"};
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, SilentReply,
                         ::testing::Values(SilenceCase{"NoReplyToEndCommand",
                                                       [](bootsim::Options& o) { o.noEndReply = true; },
                                                       false, "1, limit 1100 ms (100 x 1 + 1000)", 1100ms},
                                           SilenceCase{"LateReplyToTheFirstPacketOnStandardError",
                                                       [](bootsim::Options& o) { o.lateReplyTo = 1; }, true,
                                                       "2, limit 1200 ms (100 x 2 + 1000)", 1200ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireTrace, SeveralPortsWriteOneFileEach)
{
    std::vector<std::unique_ptr<bootsim::Simulator>> targets;
    testing::TempFolder folder;
    std::vector<std::string> args{"-q", "--trace", (folder.Path() / "trace.txt").string()};
    for (int i = 0; i < 2; ++i) {
        bootsim::Options options;
        options.sessionLimit = 60s;
        targets.push_back(std::make_unique<bootsim::Simulator>(options));
        targets.back()->Start();
        args.push_back("-p");
        args.push_back(targets.back()->SlavePath());
    }
    args.push_back(folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 3})));
    testing::CliProcess program(folder.Path(), "", args);
    const std::optional<int> code = program.Wait(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << program.Status();
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "trace.txt"));
    for (const auto& target : targets) {
        const std::string name = std::filesystem::path(target->SlavePath()).filename().string();
        const std::vector<TraceLine> lines =
            ParseTrace(ReadWhole(folder.Path() / ("trace-" + name + ".txt")));
        ASSERT_FALSE(lines.empty()) << name;
        EXPECT_EQ(lines.front().detail, target->SlavePath() + ": opened");
        EXPECT_EQ(Details(lines, "message").back(), "File Written Correctly.");
    }
}

// Where --trace points at a file the run reads.
enum class TraceAt {
    HexFile,          // the HEX file's own path
    LinkToHexFile,    // a symbolic link to it
    SecondHexName,    // a hard link: another name of the same file
    SettingsFile,     // the Loader.INI beside the program
    LinkToSettings,   // a symbolic link to it
    OnePortsHexFile,  // several ports: one port's own trace file is the HEX file
    MissingHexFile,   // the path of a HEX file that is not there, written otherwise
};

struct RefusalCase {
    const char* name;
    TraceAt at;
    std::string refusal;  // the end of the line that refuses it
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceFileRefused : public ::testing::TestWithParam<RefusalCase> {};

// The trace would empty the file before the run reads it: refused before anything
// is opened, both files as they were.
TEST_P(TraceFileRefused, LeavesTheFileAsItWas)
{
    const RefusalCase& c = GetParam();
    testing::TempFolder folder;
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5});
    const std::string ini = "[Setup]\r\nPort=COM3\r\n";
    const std::string settingsPath = (folder.Path() / "Loader.INI").string();
    std::string hexPath = folder.Write("image.hex", hex);
    std::string tracePath;
    std::vector<std::string> ports{"/dev/cli-test-no-such-port"};
    switch (c.at) {
    case TraceAt::HexFile: tracePath = hexPath; break;
    case TraceAt::LinkToHexFile:
        tracePath = (folder.Path() / "link.txt").string();
        std::filesystem::create_symlink(hexPath, tracePath);
        break;
    case TraceAt::SecondHexName:
        tracePath = (folder.Path() / "other.txt").string();
        std::filesystem::create_hard_link(hexPath, tracePath);
        break;
    case TraceAt::SettingsFile: tracePath = settingsPath; break;
    case TraceAt::LinkToSettings:
        tracePath = (folder.Path() / "settings-link.txt").string();
        std::filesystem::create_symlink(settingsPath, tracePath);
        break;
    case TraceAt::OnePortsHexFile:
        ports = {"/dev/cli-test-none/A", "/dev/cli-test-none/B"};
        hexPath = folder.Write("t-B.hex", hex);
        tracePath = (folder.Path() / "t.hex").string();
        break;
    case TraceAt::MissingHexFile:
        std::filesystem::remove(hexPath);
        tracePath = (folder.Path() / "." / "image.hex").string();
        break;
    }
    std::vector<std::string> args{"--trace", tracePath};
    for (const std::string& port : ports)
        args.insert(args.end(), {"-p", port});
    args.push_back(hexPath);
    testing::CliProcess program(folder.Path(), ini, args);
    const std::optional<int> code = program.Wait(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 2) << program.Status();
    const std::string refused =
        c.at == TraceAt::OnePortsHexFile ? (folder.Path() / "t-B.hex").string() : tracePath;
    // One line: the file refused, what it is, and the way out.
    const std::string status = program.Status();
    EXPECT_EQ(status.rfind("downloader-cli: the trace file " + refused + c.refusal, 0), 0u) << status;
    EXPECT_TRUE(status.ends_with(": choose another path\n")) << status;
    EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 1) << status;
    if (c.at == TraceAt::MissingHexFile) {
        EXPECT_FALSE(std::filesystem::exists(hexPath));
    } else {
        EXPECT_EQ(ReadWhole(hexPath), hex);
    }
    EXPECT_EQ(program.Settings(), ini);
    EXPECT_EQ(program.Output(), "");
}

const std::string IsTheHexFile = " is the HEX file";

INSTANTIATE_TEST_SUITE_P(
    Paths, TraceFileRefused,
    ::testing::Values(RefusalCase{"TheHexFile", TraceAt::HexFile, IsTheHexFile},
                      RefusalCase{"ALinkToTheHexFile", TraceAt::LinkToHexFile, IsTheHexFile},
                      RefusalCase{"AnotherNameOfTheHexFile", TraceAt::SecondHexName, IsTheHexFile},
                      RefusalCase{"TheSettingsFile", TraceAt::SettingsFile, " is the settings file "},
                      RefusalCase{"ALinkToTheSettingsFile", TraceAt::LinkToSettings,
                                  " is the settings file "},
                      RefusalCase{"OnePortsTraceOfSeveral", TraceAt::OnePortsHexFile, IsTheHexFile},
                      RefusalCase{"ThePathOfAHexFileNotThere", TraceAt::MissingHexFile, IsTheHexFile}),
    [](const auto& info) { return std::string(info.param.name); });

// Where --trace points at the log, which already holds three boards' lines.
enum class LogAt {
    DotSpelling,     // the log's path with a "./" inside
    DotDotSpelling,  // through a folder and ".." back
    Relative,        // "./s.jsonl" against "s.jsonl", relative to the current folder
    Link,            // a symbolic link to the log
    NotThereYet,     // the log is not there yet: the same path written otherwise
    OnePortOfTwo,    // several ports: one port's own trace file is the log
    StationBoard,    // --repeat: board 1's own trace file is the log
};

struct LogRefusalCase {
    const char* name;
    LogAt at;
};

void PrintTo(const LogRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceOnTheLogRefused : public ::testing::TestWithParam<LogRefusalCase> {};

// Opening the trace would empty the log: refused before any board, its lines kept.
TEST_P(TraceOnTheLogRefused, KeepsTheLogsLines)
{
    const LogRefusalCase& c = GetParam();
    testing::TempFolder folder;
    const std::string hexPath =
        folder.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 5}));
    const std::string earlier = "{\"board\":1}\n{\"board\":2}\n{\"board\":3}\n";
    const std::filesystem::path log = folder.Path() / "s.jsonl";
    std::string logPath = log.string();
    std::string tracePath = (folder.Path() / "." / "s.jsonl").string();
    std::string refused;  // the trace file the run would open, when not tracePath
    std::vector<std::string> args;
    std::vector<std::string> ports{"/dev/cli-test-no-such-port"};
    switch (c.at) {
    case LogAt::DotSpelling: break;
    case LogAt::DotDotSpelling:
        std::filesystem::create_directory(folder.Path() / "sub");
        tracePath = (folder.Path() / "sub" / ".." / "s.jsonl").string();
        break;
    case LogAt::Relative:
        tracePath = std::filesystem::relative(log).string();
        logPath = "./" + tracePath;
        break;
    case LogAt::Link:
        tracePath = (folder.Path() / "link.jsonl").string();
        std::filesystem::create_symlink(log, tracePath);
        break;
    case LogAt::NotThereYet: break;
    case LogAt::OnePortOfTwo:
        ports = {"/dev/cli-test-none/A", "/dev/cli-test-none/B"};
        logPath = (folder.Path() / "s-B.jsonl").string();
        refused = (folder.Path() / "." / "s-B.jsonl").string();
        break;
    case LogAt::StationBoard:
        logPath = (folder.Path() / "s-board1.jsonl").string();
        refused = (folder.Path() / "." / "s-board1.jsonl").string();
        args = {"--repeat", "--wait-port", "1"};
        break;
    }
    if (c.at != LogAt::NotThereYet)
        folder.Write(std::filesystem::path(logPath).filename().string(), earlier);
    args.insert(args.end(), {"--log", logPath, "--trace", tracePath});
    for (const std::string& port : ports)
        args.insert(args.end(), {"-p", port});
    args.push_back(hexPath);
    testing::CliProcess program(folder.Path(), "", args, true);
    const std::optional<int> code = program.Wait(30s);
    ASSERT_TRUE(code.has_value()) << program.Status();
    EXPECT_EQ(*code, 2) << program.Status();
    const std::string line = "downloader-cli: the trace file " + (refused.empty() ? tracePath : refused) +
                             " is the log " + logPath + ": choose another path\n";
    EXPECT_NE(program.Status().find(line), std::string::npos) << program.Status();
    if (c.at == LogAt::NotThereYet)
        EXPECT_FALSE(std::filesystem::exists(logPath));
    else
        EXPECT_EQ(ReadWhole(logPath), earlier);
}

INSTANTIATE_TEST_SUITE_P(Spellings, TraceOnTheLogRefused,
                         ::testing::Values(LogRefusalCase{"ADotInsideItsPath", LogAt::DotSpelling},
                                           LogRefusalCase{"AFolderAndDotDot", LogAt::DotDotSpelling},
                                           LogRefusalCase{"ARelativeSpelling", LogAt::Relative},
                                           LogRefusalCase{"ALinkToTheLog", LogAt::Link},
                                           LogRefusalCase{"TheLogsPathBeforeItIsThere", LogAt::NotThereYet},
                                           LogRefusalCase{"OnePortsTraceOfSeveral", LogAt::OnePortOfTwo},
                                           LogRefusalCase{"AStationsBoardTrace", LogAt::StationBoard}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TraceLossCase {
    const char* name;
    bool toDevFull;  // else a trace file past RLIMIT_FSIZE 0
    std::string reason;
};

void PrintTo(const TraceLossCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceWriteFails : public ::testing::TestWithParam<TraceLossCase> {};

// The trace stops at its first refused write, with one line that says so; the
// download goes on, ends as it would have, and lets the port go.
TEST_P(TraceWriteFails, IsToldOnceAndTheImageIsWritten)
{
    const TraceLossCase& c = GetParam();
    constexpr std::size_t Records = 600;  // a trace of more than one 64 KiB piece
    bootsim::Options options;
    options.sessionLimit = 60s;
    bootsim::Simulator target(options);
    target.Start();
    testing::TempFolder folder;
    const std::string hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});
    const std::string tracePath = c.toDevFull ? "/dev/full" : (folder.Path() / "trace.txt").string();
    std::vector<testing::ResourceLimit> limits;
    if (!c.toDevFull)
        limits.push_back({RLIMIT_FSIZE, 0});
    const testing::FinishedRun run = testing::RunToEnd(
        folder.Path(), "", {"-p", target.SlavePath(), "--trace", tracePath, folder.Write("image.hex", hex)},
        limits, 60s);
    ASSERT_TRUE(run.code.has_value()) << run.status;
    EXPECT_EQ(*run.code, 0) << run.status;
    // The first piece fails while the file is being written, and the writing goes on.
    const std::string warning = "downloader-cli: trace incomplete: " + c.reason + "\n";
    EXPECT_TRUE(testing::InOrder(run.status, {"Writing.", warning, "File Written Correctly."}));
    const std::size_t at = run.status.find(warning);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(run.status.find("trace incomplete", at + warning.size()), std::string::npos) << run.status;

    ASSERT_TRUE(target.WaitForEnd(5s));
    const bootsim::ImageComparison comparison =
        bootsim::CompareImage(target.Image(), bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
    EXPECT_TRUE(comparison.Matches());
    EXPECT_EQ(comparison.expectedWords, Records * 8);
    target.Stop();
    EXPECT_TRUE(target.WaitHostClosed(5s));
    serial::ComPort again;
    EXPECT_EQ(again.OpenCom(target.SlavePath()), serial::OpenResult::Opened);
}

INSTANTIATE_TEST_SUITE_P(Streams, TraceWriteFails,
                         ::testing::Values(TraceLossCase{"ToAFullDevice", true, "No space left on device"},
                                           TraceLossCase{"PastTheFileSizeLimit", false, "File too large"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NotWrittenCase {
    const char* name;
    std::vector<std::uint32_t> notSent;  // start words of the packets not sent
    download::RunOutcome outcome;
    std::string line;  // what the run shows
    // -q shows errors and the result only; with -v the note too.
    HostStyle style = {.quiet = true, .verbose = true};
};

void PrintTo(const NotWrittenCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotWrittenLine : public ::testing::TestWithParam<NotWrittenCase> {};

TEST_P(NotWrittenLine, FollowsTheSuccessOnly)
{
    const NotWrittenCase& c = GetParam();
    std::ostringstream out;
    download::RunFlags flags;
    TerminalHost host(out, c.style, "COM1", flags, {});
    host.ShowMessage(download::PressResetMessage);
    host.ShowMessage(download::WritingMessage);
    host.WritingStarted();
    for (std::uint32_t word : c.notSent)
        host.PacketNotSent(word);
    host.ShowMessage(c.outcome == download::RunOutcome::Written ? download::WrittenMessage
                                                                : download::WriteFailedMessage);
    host.RunEnded(c.outcome);
    EXPECT_EQ(out.str(), c.line);
}

constexpr auto Written = download::RunOutcome::Written;

INSTANTIATE_TEST_SUITE_P(
    Runs, NotWrittenLine,
    ::testing::Values(
        NotWrittenCase{"EverythingSent", {}, Written, ""},
        NotWrittenCase{"ConfigurationWord",
                       {0x2007},
                       Written,
                       "Not written: the configuration word (0x2007); program it another way.\n"},
        NotWrittenCase{
            "EveryArea",
            {0x2108, 0x2100, 0x2007, 0x2000, 0x3000, 0x2008},
            Written,
            "Not written: the ID locations (0x2000 to 0x2003), the configuration word (0x2007), EEPROM data "
            "(from 0x2100) and words outside program memory (from 0x2008); program them another way.\n"},
        NotWrittenCase{"FailedRun", {0x2007}, download::RunOutcome::ExchangeFailed, "Write Failed.\n"},
        NotWrittenCase{"QuietWithoutVerbose", {0x2007}, Written, "", HostStyle{.quiet = true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli
