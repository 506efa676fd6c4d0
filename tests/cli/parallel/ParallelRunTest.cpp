// A parallel run in process over children of a test's own: a port whose process could
// not start gets its own result and reason, and the summary table keeps every row
// whole with the names printable, however long or strange they are.
#include "cli/parallel/ParallelRun.h"

#include "cli/common/ExitCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sstream>

namespace cli {
namespace {

// Children that end at once with the code given for their port, or that cannot start.
class ScriptedChildren final : public platform::ChildGroup {
public:
    // For each port: its exit code, or the system's reason why its process cannot start.
    struct Script {
        int code = ExitWritten;
        std::string cannotStart;
    };
    explicit ScriptedChildren(std::map<std::string, Script> scripts) : scripts_(std::move(scripts)) {}

    platform::ChildStart Start(const std::string&, const std::vector<std::string>& args, bool) override
    {
        const std::string& port = args.at(2);  // "--child-report", "--port", NAME, ...
        const Script& script = scripts_.at(port);
        if (!script.cannotStart.empty())
            return platform::ChildStart{std::nullopt, script.cannotStart};
        const std::size_t child = started_++;
        RunReport report;
        report.code = script.code;
        report.records = 12;
        report.seconds = 1.5;
        events_.push_back({platform::ChildEvent::Kind::Status, child, "Writing.\n", 0});
        events_.push_back({platform::ChildEvent::Kind::Report, child, FormatReportLine(report) + "\n", 0});
        events_.push_back({platform::ChildEvent::Kind::Exited, child, {}, script.code});
        ++running_;
        return platform::ChildStart{child, {}};
    }
    std::optional<platform::ChildEvent> Next(std::chrono::milliseconds) override
    {
        if (events_.empty())
            return std::nullopt;
        platform::ChildEvent event = events_.front();
        events_.pop_front();
        if (event.kind == platform::ChildEvent::Kind::Exited)
            --running_;
        return event;
    }
    void InterruptAll() override {}
    void SendInput(std::size_t, const std::string&) override {}
    void CloseInputs() override {}
    std::size_t Running() const override { return running_; }

private:
    std::map<std::string, Script> scripts_;
    std::deque<platform::ChildEvent> events_;
    std::size_t started_ = 0;
    std::size_t running_ = 0;
};

CommandLine LineFor(const std::vector<std::string>& ports)
{
    CommandLine line;
    line.ports = ports;
    line.hexPath = "image.hex";
    return line;
}

struct StartCase {
    const char* name;
    std::map<std::string, ScriptedChildren::Script> scripts;  // by port; the ports in name order
    std::vector<std::string> results;                         // ResultName of each port, in order
    int exitCode;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortsStarted : public ::testing::TestWithParam<StartCase> {};

TEST_P(PortsStarted, EachPortHasItsOwnResult)
{
    const StartCase& c = GetParam();
    std::vector<std::string> ports;
    for (const auto& [port, script] : c.scripts)
        ports.push_back(port);
    ScriptedChildren children(c.scripts);
    std::ostringstream err;
    const std::vector<PortResult> results =
        RunSeveralPorts(LineFor(ports), "downloader-cli", children, err, {});

    ASSERT_EQ(results.size(), ports.size());
    std::vector<std::string> names;
    for (const PortResult& result : results)
        names.emplace_back(ResultName(result.report.code));
    EXPECT_EQ(names, c.results);
    EXPECT_EQ(CombinedExitCode(results), c.exitCode);
    for (const auto& [port, script] : c.scripts) {
        const std::string line = "[" + port + "] downloader-cli: cannot start a process for this port: ";
        if (script.cannotStart.empty()) {
            EXPECT_EQ(err.str().find(line), std::string::npos) << err.str();
            EXPECT_NE(err.str().find("[" + port + "] Writing.\n"), std::string::npos) << err.str();
        } else {
            EXPECT_NE(err.str().find(line + script.cannotStart + "\n"), std::string::npos) << err.str();
        }
    }
}

const ScriptedChildren::Script Written{};
const ScriptedChildren::Script NoFiles{0, "Too many open files"};
const ScriptedChildren::Script NoProcess{0, "Resource temporarily unavailable"};

INSTANTIATE_TEST_SUITE_P(
    Starts, PortsStarted,
    ::testing::Values(
        StartCase{"EveryPortStarted", {{"A", Written}, {"B", Written}}, {"written", "written"}, ExitWritten},
        StartCase{"OnePortNotStarted",
                  {{"A", Written}, {"B", NoFiles}, {"C", Written}},
                  {"written", "not started", "written"},
                  ExitUsage},
        StartCase{
            "NoPortStarted", {{"A", NoProcess}, {"B", NoFiles}}, {"not started", "not started"}, ExitUsage},
        StartCase{"AWorseCodeOfAnotherPortWins",
                  {{"A", {ExitNoBootloader, ""}}, {"B", NoFiles}},
                  {"no bootloader", "not started"},
                  ExitNoBootloader},
        StartCase{"AWriteFailureIsBelowNotStarted",
                  {{"A", {ExitWriteFailed, ""}}, {"B", NoFiles}},
                  {"write failed", "not started"},
                  ExitUsage}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's lines, each with its line end.
std::vector<std::string> Rows(const std::string& table)
{
    std::vector<std::string> rows;
    std::size_t begin = 0;
    while (begin < table.size()) {
        const std::size_t end = table.find('\n', begin);
        rows.push_back(table.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return rows;
}

struct TableCase {
    const char* name;
    std::vector<PortResult> results;
    std::vector<std::string> rows;
};

void PrintTo(const TableCase& c, std::ostream* os)
{
    *os << c.name;
}

class Summary : public ::testing::TestWithParam<TableCase> {};

TEST_P(Summary, ReadsThus)
{
    EXPECT_EQ(Rows(SummaryTable(GetParam().results)), GetParam().rows);
}

const std::string LongName = "/dev/" + std::string(4096, 'x');
const std::string Header = "port  result           records  seconds\n";

INSTANTIATE_TEST_SUITE_P(
    Tables, Summary,
    ::testing::Values(
        TableCase{"ShortNames",
                  {{"COM1", {ExitWritten, 150, 4.213}}, {"/dev/ttyUSB0", {ExitNoBootloader, 0, 60}}},
                  {"port          result           records  seconds\n",
                   "COM1          written              150      4.2\n",
                   "/dev/ttyUSB0  no bootloader          0     60.0\n"}},
        TableCase{"NotStarted",
                  {{"COM1", {ResultNotStarted, 0, 0}}},
                  {Header, "COM1  not started            0      0.0\n"}},
        TableCase{"LineBreakInANameIsEscaped",
                  {{"/dev/x\nFile Written Correctly.", {ExitPortNotOpened, 0, 0.3}}},
                  {"port                                 result           records  seconds\n",
                   "\"/dev/x\\x0aFile Written Correctly.\"  port not opened        0      0.3\n"}},
        TableCase{"FourKilobyteNameKeepsItsRowWhole",
                  {{LongName, {ExitWritten, 300, 12.5}}, {"COM2", {ExitWriteFailed, 7, 3}}},
                  {"port" + std::string(LongName.size() - 4, ' ') + "  result           records  seconds\n",
                   LongName + "  written              300     12.5\n",
                   "COM2" + std::string(LongName.size() - 4, ' ') + "  write failed           7      3.0\n"}},
        TableCase{"HugeFiguresAreWhole",
                  {{"COM1", {ExitWritten, 123456789012, 1e12}}},
                  {"port  result           records  seconds\n",
                   "COM1  written          123456789012  1000000000000.0\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stations that each write one board per line they are sent: a board's start, its
// tally, then the waiting line; at the end of their input, the report and the exit.
class ScriptedStations final : public platform::ChildGroup {
public:
    platform::ChildStart Start(const std::string&, const std::vector<std::string>& args,
                               bool inputPipe) override
    {
        EXPECT_TRUE(inputPipe);
        EXPECT_NE(std::find(args.begin(), args.end(), "--repeat"), args.end());
        // No limit of the search unless one was given.
        EXPECT_EQ(std::find(args.begin(), args.end(), "--search-timeout"), args.end());
        const std::size_t child = stations_.size();
        stations_.emplace_back();
        Board(child);
        return platform::ChildStart{child, {}};
    }
    std::optional<platform::ChildEvent> Next(std::chrono::milliseconds) override
    {
        if (events_.empty())
            return std::nullopt;
        platform::ChildEvent event = events_.front();
        events_.pop_front();
        if (event.kind == platform::ChildEvent::Kind::Exited)
            stations_[event.child].exited = true;
        return event;
    }
    void SendInput(std::size_t child, const std::string& bytes) override
    {
        EXPECT_EQ(bytes, "\n");
        ASSERT_TRUE(stations_[child].waiting) << "a line to a station that does not wait";
        stations_[child].waiting = false;
        ++linesSent;
        Board(child);
    }
    void CloseInputs() override
    {
        for (std::size_t child = 0; child < stations_.size(); ++child) {
            if (stations_[child].closed)
                continue;
            stations_[child].closed = true;
            StationResult result;
            for (std::size_t b = 0; b < stations_[child].boards; ++b) {
                RunReport board;
                board.code = ExitWritten;
                board.seconds = 2;
                result.Count(board);
            }
            Push(child, platform::ChildEvent::Kind::Report, FormatStationReportLine(result) + "\n");
            events_.push_back({platform::ChildEvent::Kind::Exited, child, {}, result.ExitCode()});
        }
    }
    void InterruptAll() override {}
    std::size_t Running() const override
    {
        return static_cast<std::size_t>(
            std::count_if(stations_.begin(), stations_.end(), [](const Station& s) { return !s.exited; }));
    }

    std::size_t linesSent = 0;

private:
    struct Station {
        std::size_t boards = 0;
        bool waiting = false;
        bool closed = false;
        bool exited = false;
    };

    void Push(std::size_t child, platform::ChildEvent::Kind kind, const std::string& bytes)
    {
        events_.push_back({kind, child, bytes, 0});
    }
    void Board(std::size_t child)
    {
        Station& station = stations_[child];
        ++station.boards;
        Push(child, platform::ChildEvent::Kind::Report,
             std::string(StationBoardLine) + ' ' + std::to_string(station.boards) + "\n");
        Push(child, platform::ChildEvent::Kind::Status,
             "board " + std::to_string(station.boards) + ": written in 2.0 s\n");
        // The waiting line comes in two pieces, as a pipe may deliver it.
        Push(child, platform::ChildEvent::Kind::Report, std::string(StationWaitingLine).substr(0, 10));
        Push(child, platform::ChildEvent::Kind::Report, std::string(StationWaitingLine).substr(10) + "\n");
        station.waiting = true;
    }

    std::vector<Station> stations_;
    std::deque<platform::ChildEvent> events_;
};

TEST(SeveralStations, OneLineStartsTheNextBoardOnEveryPortOnceAllWait)
{
    CommandLine line = LineFor({"A", "B", "C"});
    line.repeat = true;
    ScriptedStations children;
    // Two lines from the operator, then the end of input.
    std::vector<platform::InputEvent> input = {platform::InputEvent::None, platform::InputEvent::Line,
                                               platform::InputEvent::None, platform::InputEvent::Line,
                                               platform::InputEvent::Ended};
    std::size_t taken = 0;
    std::size_t discarded = 0;
    StationParent parent;
    parent.input = [&](std::chrono::milliseconds) {
        return taken < input.size() ? input[taken++] : platform::InputEvent::Ended;
    };
    parent.inputTerminal = true;
    parent.discardInput = [&] { ++discarded; };
    std::ostringstream err;

    const std::vector<PortResult> results =
        RunSeveralPorts(line, "downloader-cli", children, err, {}, parent);

    EXPECT_EQ(children.linesSent, 6U);  // two rounds of three ports
    const std::string prompt =
        "Every port waits for its next board. Connect the next boards and press Enter; "
        "Ctrl-C ends.\n";
    std::size_t prompts = 0;
    for (std::size_t at = 0; (at = err.str().find(prompt, at)) != std::string::npos; at += prompt.size())
        ++prompts;
    EXPECT_EQ(prompts, 3U) << err.str();
    EXPECT_EQ(discarded, 3U);
    EXPECT_NE(err.str().find("[B] board 3: written in 2.0 s\n"), std::string::npos) << err.str();
    // The station's own lines are no status and no report.
    EXPECT_EQ(err.str().find(std::string(StationWaitingLine)), std::string::npos);
    ASSERT_EQ(results.size(), 3U);
    for (const PortResult& result : results) {
        ASSERT_TRUE(result.station) << result.port;
        EXPECT_EQ(result.station->boards, 3U);
        EXPECT_EQ(result.station->written, 3U);
        EXPECT_EQ(result.report.code, ExitWritten);
    }
}

}  // namespace
}  // namespace cli
