// A parallel run in process over children of a test's own: a port whose process could
// not start gets its own result and reason, and the summary table keeps every row
// whole with the names printable, however long or strange they are.
#include "cli/parallel/ParallelRun.h"

#include "cli/common/ExitCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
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

// Stations that tell their parent where they are as a station does: each starts in
// the phase the test gives it, and takes a line as a station in that phase does. One
// that waits writes its next board at once and waits again; one that searches gives
// its board up and waits; one that writes, or whose device is away, takes no line.
// At the end of their input each reports and exits.
class ScriptedStations final : public platform::ChildGroup {
public:
    enum class Phase {
        Waiting,    // its board written, it waits for the next
        Searching,  // its board does not answer
        Writing,    // its board is being written
        Away,       // its device went away after its board
    };
    explicit ScriptedStations(std::vector<Phase> phases) : phases_(std::move(phases)) {}

    platform::ChildStart Start(const std::string&, const std::vector<std::string>& args,
                               bool inputPipe) override
    {
        EXPECT_TRUE(inputPipe);
        EXPECT_NE(std::find(args.begin(), args.end(), "--repeat"), args.end());
        // No limit of the search unless one was given.
        EXPECT_EQ(std::find(args.begin(), args.end(), "--search-timeout"), args.end());
        const std::size_t child = stations_.size();
        stations_.emplace_back().phase = phases_.at(child);
        BoardStarts(child);
        switch (stations_[child].phase) {
        case Phase::Waiting: BoardEnds(child, "written"); break;
        case Phase::Searching: break;
        case Phase::Writing: Tell(child, StationWritingLine); break;
        case Phase::Away:
            BoardEnds(child, "written");
            Tell(child, StationAwayLine);
            break;
        }
        return platform::ChildStart{child, {}};
    }
    std::optional<platform::ChildEvent> Next(std::chrono::milliseconds) override
    {
        // A parent that never ends the stations' input would look for ever.
        if (++looks_ > 100000)
            CloseInputs();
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
        Station& station = stations_[child];
        ++station.lines;
        switch (station.phase) {
        case Phase::Waiting:
            BoardStarts(child);
            BoardEnds(child, "written");
            break;
        case Phase::Searching:
            BoardEnds(child, "no bootloader");
            station.phase = Phase::Waiting;
            break;
        case Phase::Writing:
        case Phase::Away: ADD_FAILURE() << "a line to station " << child << ", which takes none"; break;
        }
    }
    void CloseInputs() override
    {
        for (std::size_t child = 0; child < stations_.size(); ++child) {
            if (stations_[child].closed)
                continue;
            stations_[child].closed = true;
            Push(child, platform::ChildEvent::Kind::Report,
                 FormatStationReportLine(stations_[child].result) + "\n");
            events_.push_back(
                {platform::ChildEvent::Kind::Exited, child, {}, stations_[child].result.ExitCode()});
        }
    }
    void InterruptAll() override {}
    std::size_t Running() const override
    {
        return static_cast<std::size_t>(
            std::count_if(stations_.begin(), stations_.end(), [](const Station& s) { return !s.exited; }));
    }

    // Every line it wrote has been taken.
    bool Told() const { return events_.empty(); }
    // The lines station `child` was sent.
    std::size_t LinesSent(std::size_t child) const { return stations_.at(child).lines; }
    bool ClosedInTime() const { return looks_ <= 100000; }

private:
    struct Station {
        Phase phase = Phase::Waiting;
        StationResult result;
        std::size_t lines = 0;
        bool closed = false;
        bool exited = false;
    };

    void Push(std::size_t child, platform::ChildEvent::Kind kind, const std::string& bytes)
    {
        events_.push_back({kind, child, bytes, 0});
    }
    void Tell(std::size_t child, std::string_view what)
    {
        // The line comes in two pieces, as a pipe may deliver it.
        Push(child, platform::ChildEvent::Kind::Report, std::string(what).substr(0, 10));
        Push(child, platform::ChildEvent::Kind::Report, std::string(what).substr(10) + "\n");
    }
    void BoardStarts(std::size_t child)
    {
        Tell(child, std::string(StationBoardLine) + ' ' + std::to_string(stations_[child].result.boards + 1));
    }
    void BoardEnds(std::size_t child, const std::string& result)
    {
        StationResult& so_far = stations_[child].result;
        RunReport board;
        board.code = result == "written" ? ExitWritten : ExitNoBootloader;
        board.seconds = 2;
        so_far.Count(board);
        Push(child, platform::ChildEvent::Kind::Status,
             "board " + std::to_string(so_far.boards) + ": " + result + " in 2.0 s\n");
        Tell(child, StationWaitingLine);
    }

    std::vector<Phase> phases_;
    std::vector<Station> stations_;
    std::deque<platform::ChildEvent> events_;
    std::size_t looks_ = 0;
};

// The operator's input: lines that come when `comes` says so, and its end.
struct Operator {
    std::size_t held = 0;  // lines come and not taken
    bool ended = false;
    std::function<void(Operator&)> comes;

    StationParent Parent(bool terminal, std::function<void()> discard = nullptr)
    {
        StationParent parent;
        parent.pendingLines = [this] {
            comes(*this);
            return held;
        };
        parent.takeLine = [this] { return held > 0 && held-- > 0; };
        parent.inputEnded = [this] { return ended; };
        parent.inputTerminal = terminal;
        parent.discardInput = std::move(discard);
        return parent;
    }
};

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

TEST(SeveralStations, OneLineStartsTheNextBoardOnEveryPortOnceAllWait)
{
    using Phase = ScriptedStations::Phase;
    CommandLine line = LineFor({"A", "B", "C"});
    line.repeat = true;
    ScriptedStations children({Phase::Waiting, Phase::Waiting, Phase::Waiting});
    std::ostringstream err;
    const std::string prompt =
        "Every port waits for its next board. Connect the next boards and press Enter; "
        "Ctrl-C ends.\n";
    // Enter after each of the first two prompts, then the end of input.
    std::size_t given = 0;
    Operator keyboard;
    keyboard.comes = [&](Operator& input) {
        const std::size_t prompts = Count(err.str(), prompt);
        if (prompts > given && given < 2) {
            ++given;
            ++input.held;
        }
        input.ended = prompts == 3;
    };
    std::size_t discarded = 0;

    const std::vector<PortResult> results = RunSeveralPorts(line, "downloader-cli", children, err, {},
                                                            keyboard.Parent(true, [&] { ++discarded; }));

    for (std::size_t child = 0; child < 3; ++child)
        EXPECT_EQ(children.LinesSent(child), 2U);  // two rounds
    EXPECT_EQ(Count(err.str(), prompt), 3U) << err.str();
    EXPECT_EQ(discarded, 3U);
    EXPECT_NE(err.str().find("[B] board 3: written in 2.0 s\n"), std::string::npos) << err.str();
    // The station's own lines are no status and no report.
    EXPECT_EQ(err.str().find("downloader-cli-station"), std::string::npos) << err.str();
    ASSERT_EQ(results.size(), 3U);
    for (const PortResult& result : results) {
        ASSERT_TRUE(result.station) << result.port;
        EXPECT_EQ(result.station->boards, 3U);
        EXPECT_EQ(result.station->written, 3U);
        EXPECT_EQ(result.report.code, ExitWritten);
    }
}

// One line comes once every station has told where it is, then the end of input.
// The line gives up every search it came during, and starts the waiting stations only
// when every station waits; a station being written, or whose device is away, gets
// none. The end of input reaches every station, whatever it does.
struct LineCase {
    const char* name;
    std::vector<ScriptedStations::Phase> phases;
    std::vector<std::size_t> linesSent;  // by station
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class OperatorLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OperatorLine, GoesWhereItIsMeant)
{
    const LineCase& c = GetParam();
    std::vector<std::string> ports;
    for (std::size_t i = 0; i < c.phases.size(); ++i)
        ports.push_back(std::string(1, static_cast<char>('A' + i)));
    CommandLine line = LineFor(ports);
    line.repeat = true;
    ScriptedStations children(c.phases);
    // The line comes at the parent's second look after the last of the stations' lines,
    // so that it comes after every search began.
    std::size_t looksSinceTold = 0;
    bool given = false;
    Operator script;
    script.comes = [&](Operator& input) {
        if (!given && children.Told() && ++looksSinceTold == 2) {
            given = true;
            ++input.held;
        }
        input.ended = given && input.held == 0;
    };
    std::ostringstream err;

    const std::vector<PortResult> results =
        RunSeveralPorts(line, "downloader-cli", children, err, {}, script.Parent(false));

    EXPECT_TRUE(children.ClosedInTime()) << "the end of input did not reach the stations\n" << err.str();
    ASSERT_EQ(results.size(), c.phases.size());
    for (std::size_t child = 0; child < c.phases.size(); ++child)
        EXPECT_EQ(children.LinesSent(child), c.linesSent[child]) << ports[child] << "\n" << err.str();
}

using P = ScriptedStations::Phase;
INSTANTIATE_TEST_SUITE_P(
    Lines, OperatorLine,
    ::testing::Values(
        LineCase{"EveryStationWaits", {P::Waiting, P::Waiting}, {1, 1}},
        LineCase{"ADeviceAwayTakesNoLine", {P::Waiting, P::Away}, {1, 0}},
        LineCase{"EveryDeviceAway", {P::Away, P::Away}, {0, 0}},
        LineCase{"EverySearchIsGivenUp", {P::Searching, P::Searching}, {1, 1}},
        LineCase{"ABoardBeingWrittenGoesOn", {P::Searching, P::Writing, P::Searching}, {1, 0, 1}},
        LineCase{"AWaitingStationIsNotStartedDuringASearch", {P::Waiting, P::Searching}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli
