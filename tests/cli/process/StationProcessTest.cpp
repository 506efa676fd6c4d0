// downloader-cli --repeat as a process over a simulated line of boards: boards by a
// line on standard input and by the adapter coming back, a failed board in the
// middle, a board that never answers given up or interrupted, a file that changes,
// an interrupt in a board, a log that cannot be written or fills up (on a small file
// system of its own too), three stations at once, and the end of input and a line
// during the search with one port and with several. Every board's image and log
// line is checked.
#include "CliProcess.h"

#include "tests/support/PseudoTerminal.h"
#include "tools/bootsim/BoardLine.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
// GCC 12 with the sanitizers warns that a std::function inside <regex>'s own code may be
// used uninitialized; the compiler is wrong there, and the warning is for its lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t Records = 60;
constexpr auto StepLimit = 30s;

std::string Sample()
{
    return hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of a field of one log line: the text of a string, or a bare number or null.
std::string Field(const std::string& line, const std::string& name)
{
    const std::regex pattern("\"" + name + "\":(\"([^\"\\\\]|\\\\.)*\"|[^,}]*)");
    std::smatch match;
    if (!std::regex_search(line, match, pattern))
        return "<none>";
    std::string value = match[1];
    if (value.size() >= 2 && value.front() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

void ExpectImage(const bootsim::BoardResult& board, const std::string& hex)
{
    const bootsim::ImageComparison comparison =
        bootsim::CompareImage(board.image, bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
    EXPECT_TRUE(comparison.Matches())
        << "board " << board.board << ": first difference at word " << comparison.difference->address;
    EXPECT_EQ(comparison.expectedWords, Records * 8);
}

// Each log line is whole, names its board in order, and has the outcome given.
void ExpectLog(const std::string& log, const std::vector<std::string>& outcomes, const std::string& hexPath)
{
    ASSERT_TRUE(log.empty() || log.back() == '\n') << "a line half written";
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), outcomes.size()) << log;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(Field(lines[i], "board"), std::to_string(i + 1));
        EXPECT_EQ(Field(lines[i], "outcome"), outcomes[i]) << lines[i];
        EXPECT_EQ(Field(lines[i], "file"), hexPath);
        EXPECT_EQ(Field(lines[i], "sha256").size(), 64U);
        EXPECT_TRUE(std::regex_match(Field(lines[i], "time"),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
            << lines[i];
        if (outcomes[i] == "written") {
            EXPECT_EQ(Field(lines[i], "records_sent"), std::to_string(Records));
            EXPECT_EQ(Field(lines[i], "records_acknowledged"), std::to_string(Records));
            EXPECT_EQ(Field(lines[i], "message"), "File Written Correctly.");
        }
    }
}

// `command` in a user and mount namespace of its own (unshare, from util-linux), as
// the root user there, which needs no privilege here; standard error into `status`.
// Its exit code, or empty if it still ran at `limit` (and was killed).
std::optional<int> RunWithItsOwnMounts(const std::vector<std::string>& command, const std::string& status,
                                       std::chrono::milliseconds limit)
{
    test_support::ChildLaunch launch;
    launch.argv = {"unshare", "--user", "--map-root-user", "--mount"};
    launch.argv.insert(launch.argv.end(), command.begin(), command.end());
    launch.searchPath = true;
    launch.input = test_support::Stream::Null();
    launch.output = test_support::Stream::Null();
    launch.error = test_support::Stream::File(status);
    test_support::ChildProcess child(launch);
    return child.Wait(limit);
}

class Station : public ::testing::Test {
protected:
    void StartLine(bootsim::BoardLineOptions options)
    {
        options.link = (folder_.Path() / "board").string();
        line_ = std::make_unique<bootsim::BoardLine>(std::move(options));
        line_->Start();
    }
    // Without `searchLimit` the station searches for each board as long as it takes.
    void StartStation(std::vector<std::string> extra = {}, bool searchLimit = true)
    {
        std::vector<std::string> args = {"--repeat", "-p", link(), "--log", logPath()};
        if (searchLimit)
            args.insert(args.end(), {"--search-timeout", "20"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(hex_);
        cli_ = std::make_unique<CliProcess>(folder_.Path(), "", args, true);
    }
    // The prompt after board `board`, then the line that starts the next one.
    void NextBoardByLine(std::size_t board, const std::string& result = "written")
    {
        ASSERT_TRUE(cli_->WaitForStatus("Board " + std::to_string(board) + " " + result + ".", StepLimit))
            << cli_->Status();
        cli_->WriteInput("\n");
    }
    // Board `board`'s search under way: its run has asked for RESET.
    void WaitForSearch(std::size_t board)
    {
        const std::string start = "Board " + std::to_string(board) + ":\n";
        ASSERT_TRUE(cli_->WaitForStatus(start, StepLimit)) << cli_->Status();
        const std::string before = cli_->Status().substr(0, cli_->Status().find(start) + start.size());
        ASSERT_TRUE(
            cli_->WaitForStatus(before + "Port: " + link() + "\nPress RESET on the Target PIC.\n", StepLimit))
            << cli_->Status();
    }
    std::string link() const { return (folder_.Path() / "board").string(); }
    std::string logPath() const { return (folder_.Path() / "station.jsonl").string(); }
    std::string Log() const { return ReadWholeFile(logPath()); }

    TempFolder folder_;
    const std::string sample_ = Sample();
    const std::string hex_ = folder_.Write("image.hex", sample_);
    std::unique_ptr<bootsim::BoardLine> line_;
    std::unique_ptr<CliProcess> cli_;
};

TEST_F(Station, FiveBoardsByALineEachThroughAPipe)
{
    StartLine({.boards = 5});
    StartStation();
    for (std::size_t board = 1; board < 5; ++board)
        NextBoardByLine(board);
    ASSERT_TRUE(line_->WaitForBoards(5, StepLimit));
    ASSERT_TRUE(cli_->WaitForStatus("board 5: written", StepLimit)) << cli_->Status();
    cli_->CloseInput();
    ASSERT_EQ(cli_->Wait(StepLimit), 0) << cli_->Status();

    for (const bootsim::BoardResult& board : line_->Boards()) {
        EXPECT_EQ(board.reason, bootsim::EndReason::EndCommand) << board.board;
        ExpectImage(board, sample_);
    }
    EXPECT_TRUE(
        InOrder(cli_->Status(), {"board 1: written in ", " s; 1 written, 0 failed", "Board 1 written.",
                                 "board 5: written in ", " s; 5 written, 0 failed"}));
    ExpectLog(Log(), {"written", "written", "written", "written", "written"}, hex_);
    EXPECT_TRUE(std::regex_search(cli_->Output(), std::regex(R"(board +5 +5 +0 +[0-9.]+ +[0-9.]+\n)")))
        << cli_->Output();
}

TEST_F(Station, FiveBoardsByTheAdapterComingBackWithNoLine)
{
    StartLine({.boards = 5, .nextBoardAfter = 700ms, .unplugBetween = true});
    StartStation();
    ASSERT_TRUE(line_->WaitForBoards(5, 4 * StepLimit)) << cli_->Status();
    ASSERT_TRUE(cli_->WaitForStatus("board 5: written", StepLimit)) << cli_->Status();
    cli_->CloseInput();
    ASSERT_EQ(cli_->Wait(StepLimit), 0) << cli_->Status();
    for (const bootsim::BoardResult& board : line_->Boards())
        ExpectImage(board, sample_);
    EXPECT_TRUE(InOrder(cli_->Status(), {"board 1: written", "went away: waiting for it to come back",
                                         "is back.", "board 2: written", "board 5: written"}));
    ExpectLog(Log(), {"written", "written", "written", "written", "written"}, hex_);
}

TEST_F(Station, AFailedBoardInTheMiddleIsCountedAndTheStationGoesOn)
{
    bootsim::Options fault;
    fault.wrongReplyTo = 2;
    StartLine({.boards = 4, .boardOptions = {{3, fault}}});
    StartStation();
    NextBoardByLine(1);
    NextBoardByLine(2);
    NextBoardByLine(3, "failed (write failed)");
    ASSERT_TRUE(line_->WaitForBoards(4, StepLimit));
    ASSERT_TRUE(cli_->WaitForStatus("board 4: written", StepLimit)) << cli_->Status();
    cli_->CloseInput();
    ASSERT_EQ(cli_->Wait(StepLimit), 1) << cli_->Status();  // the highest code of a failed board

    EXPECT_TRUE(InOrder(cli_->Status(), {"board 3: write failed in ", " s; 2 written, 1 failed",
                                         "board 4: written in ", " s; 3 written, 1 failed"}));
    ExpectLog(Log(), {"written", "written", "write failed", "written"}, hex_);
    const std::string third = Lines(Log()).at(2);
    EXPECT_EQ(Field(third, "records_sent"), "2");
    EXPECT_EQ(Field(third, "records_acknowledged"), "1");
    EXPECT_EQ(Field(third, "message"), "Write Failed.");
    EXPECT_NE(cli_->Output().find("failed: write failed 1"), std::string::npos) << cli_->Output();
    ExpectImage(line_->Boards().at(3), sample_);
}

TEST_F(Station, AFileChangedAfterBoardTwoStopsTheStationBeforeBoardThree)
{
    StartLine({.boards = 3});
    StartStation();
    NextBoardByLine(1);
    ASSERT_TRUE(cli_->WaitForStatus("Board 2 written.", StepLimit)) << cli_->Status();
    folder_.Write("image.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records + 1}));
    cli_->WriteInput("\n");
    ASSERT_EQ(cli_->Wait(StepLimit), 4) << cli_->Status();
    EXPECT_NE(cli_->Status().find(hex_ + " changed since board 1: start again to program the new image."),
              std::string::npos)
        << cli_->Status();
    EXPECT_EQ(line_->Boards().size(), 2U);
    EXPECT_EQ(line_->CurrentBoard(), 3U);
    ExpectLog(Log(), {"written", "written"}, hex_);
}

// The file replaced while board 2 waits for its RESET: board 2 gets nothing of it,
// and its log line does not say written with board 1's digest.
TEST_F(Station, AFileChangedDuringBoardTwosSearchIsNotWrittenIntoIt)
{
    bootsim::Options late;
    late.answerAfterSearches = 20;  // about 2 s of searching
    StartLine({.boards = 2, .boardOptions = {{2, late}}});
    StartStation();
    NextBoardByLine(1);
    ASSERT_TRUE(
        cli_->WaitForStatus("Board 2:\nPort: " + link() + "\nPress RESET on the Target PIC.", StepLimit))
        << cli_->Status();
    const std::string other =
        folder_.Write("other.hex", hexgen::MakeSampleHex(hexgen::SampleShape{.records = 3}));
    std::filesystem::rename(other, hex_);
    ASSERT_EQ(cli_->Wait(StepLimit), 4) << cli_->Status();
    EXPECT_NE(cli_->Status().find(hex_ + " changed during the download"), std::string::npos)
        << cli_->Status();
    ExpectLog(Log(), {"written", "hex file error"}, hex_);
    EXPECT_EQ(Field(Lines(Log()).at(1), "records_sent"), "0");
}

TEST_F(Station, AnInterruptInBoardThreeEndsWith130AndEveryLogLineWhole)
{
    bootsim::Options slow;
    slow.paced = true;  // about 3 s of writing: time to interrupt it
    StartLine({.boards = 3, .boardOptions = {{3, slow}}});
    StartStation();
    NextBoardByLine(1);
    NextBoardByLine(2);
    ASSERT_TRUE(cli_->WaitForStatus(
        "Board 3:\nPort: " + link() + "\nPress RESET on the Target PIC.\nWriting.", StepLimit))
        << cli_->Status();
    std::this_thread::sleep_for(300ms);
    cli_->Signal(SIGINT);
    ASSERT_EQ(cli_->Wait(StepLimit), 130) << cli_->Status();
    EXPECT_NE(cli_->Status().find("Write Cancelled."), std::string::npos) << cli_->Status();
    // Boards 1 and 2, and board 3 as the interrupted board it is.
    ExpectLog(Log(), {"written", "written", "interrupted"}, hex_);
}

TEST_F(Station, EnterGivesUpABoardThatNeverAnswersAndTheNextBoardFollows)
{
    bootsim::Options dead;
    dead.silent = true;
    StartLine({.boards = 3, .boardOptions = {{2, dead}}});
    StartStation({}, false);
    NextBoardByLine(1);
    WaitForSearch(2);
    cli_->WriteInput("\n");
    NextBoardByLine(2, "failed (no bootloader)");
    ASSERT_TRUE(cli_->WaitForStatus("Board 3 written.", StepLimit)) << cli_->Status();
    cli_->CloseInput();
    ASSERT_EQ(cli_->Wait(StepLimit), 5) << cli_->Status();  // the failed board's code

    EXPECT_TRUE(InOrder(cli_->Status(), {"no bootloader answered on " + link() + "; its search was given up.",
                                         "board 2: no bootloader in ", " s; 1 written, 1 failed",
                                         "board 3: written in ", " s; 2 written, 1 failed"}));
    ExpectLog(Log(), {"written", "no bootloader", "written"}, hex_);
    EXPECT_EQ(Field(Lines(Log()).at(1), "records_sent"), "0");
    ExpectImage(line_->Boards().at(2), sample_);
}

TEST_F(Station, OnATerminalEnterGivesUpTheSearch)
{
    bootsim::Options dead;
    dead.silent = true;
    StartLine({.base = dead, .boards = 1});
    const test_support::PseudoTerminal keyboard;
    cli_ = std::make_unique<CliProcess>(
        folder_.Path(), "", std::vector<std::string>{"--repeat", "-p", link(), "--log", logPath(), hex_},
        false, keyboard.SlavePath());
    WaitForSearch(1);
    keyboard.WriteToMaster(std::vector<std::uint8_t>{'\n'});
    ASSERT_TRUE(
        cli_->WaitForStatus("Board 1 failed (no bootloader). Connect the next board, or keep this one to "
                            "try again, and press Enter; Ctrl-C ends.\n",
                            StepLimit))
        << cli_->Status();
    cli_->Signal(SIGTERM);
    ASSERT_EQ(cli_->Wait(StepLimit), 5) << cli_->Status();  // between two boards: the failed board's code
    ExpectLog(Log(), {"no bootloader"}, hex_);
}

TEST_F(Station, AnInterruptInASearchEndsWith130AndLogsNothingForThatBoard)
{
    bootsim::Options dead;
    dead.silent = true;
    StartLine({.boards = 2, .boardOptions = {{2, dead}}});
    StartStation({}, false);
    NextBoardByLine(1);
    WaitForSearch(2);
    cli_->Signal(SIGINT);
    ASSERT_EQ(cli_->Wait(StepLimit), 130) << cli_->Status();
    ExpectLog(Log(), {"written"}, hex_);
    EXPECT_EQ(cli_->Status().find("board 2:"), std::string::npos) << cli_->Status();
}

TEST_F(Station, ALogThatCannotBeWrittenStopsTheStation)
{
    // Before the first board: nothing reaches the port.
    StartLine({.boards = 2});
    const std::string nowhere = (folder_.Path() / "missing" / "station.jsonl").string();
    cli_ = std::make_unique<CliProcess>(
        folder_.Path(), "", std::vector<std::string>{"--repeat", "-p", link(), "--log", nowhere, hex_}, true);
    ASSERT_EQ(cli_->Wait(StepLimit), 2) << cli_->Status();
    EXPECT_NE(cli_->Status().find("cannot write the log " + nowhere + ": "), std::string::npos)
        << cli_->Status();
    EXPECT_EQ(line_->Boards().size(), 0U);

    // After board 1: the log's place taken by a folder stops it before board 2.
    StartStation();
    ASSERT_TRUE(cli_->WaitForStatus("Board 1 written.", StepLimit)) << cli_->Status();
    std::filesystem::remove(logPath());
    std::filesystem::create_directory(logPath());
    cli_->WriteInput("\n");
    ASSERT_TRUE(cli_->WaitForStatus("board 2: written", StepLimit)) << cli_->Status();
    ASSERT_EQ(cli_->Wait(StepLimit), 2) << cli_->Status();
    EXPECT_NE(cli_->Status().find("; the station stops before the next board."), std::string::npos);
    EXPECT_EQ(cli_->Status().find("Board 2 written."), std::string::npos) << "it waited for a third board";
}

// The file fills up in the middle of board 1's line (RLIMIT_FSIZE, which a full
// disk's short write and its refusal of the rest look like to the program).
TEST_F(Station, ALogThatFillsUpInTheMiddleOfALineKeepsNoPartOfIt)
{
    StartLine({.boards = 2});
    std::string earlier;
    for (int board = 1; board <= 8; ++board)
        earlier += "{\"board\":" + std::to_string(board) + ",\"outcome\":\"written\",\"message\":\"" +
                   std::string(200, 'x') + "\"}\n";
    folder_.Write("station.jsonl", earlier);
    constexpr std::size_t RoomLeft = 40;  // far less than a line
    const FinishedRun run = RunToEnd(folder_.Path(), "", {"--repeat", "-p", link(), "--log", logPath(), hex_},
                                     {{RLIMIT_FSIZE, earlier.size() + RoomLeft}}, StepLimit);
    EXPECT_EQ(run.code, 2) << run.status;
    EXPECT_NE(run.status.find("cannot write the log " + logPath() + ": "), std::string::npos) << run.status;
    EXPECT_NE(run.status.find("; the station stops before the next board."), std::string::npos) << run.status;
    EXPECT_EQ(Log(), earlier);
    EXPECT_EQ(line_->Boards().size(), 1U);
}

// Run by sh inside a user and mount namespace of its own, where it may mount: a
// tmpfs of `size` bytes at `disk`, the log `earlier` copied onto it, every other page
// taken by a filler so that the log's last page holds the only room left; then the
// station, and the log as it left it copied out to `kept`.
constexpr const char* SmallDiskScript = R"(disk=$1 earlier=$2 size=$3 page=$4 kept=$5
shift 5
mount -t tmpfs -o "size=$size" small "$disk" || exit 125
cp "$earlier" "$disk/station.jsonl" || exit 125
dd if=/dev/zero of="$disk/filler" bs="$page" 2>/dev/null
"$@"
code=$?
cp "$disk/station.jsonl" "$kept" || exit 125
exit $code
)";

// The same on a real file system: a small tmpfs filled up, so that board 1's line
// meets a short write and then "No space left on device" from the disk itself.
TEST_F(Station, ALogOnAFileSystemThatFillsUpInTheMiddleOfALineKeepsItsEarlierLinesAndNoPartOfTheNew)
{
    StartLine({.boards = 2});
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t RoomLeft = 40;  // far less than a line
    const auto line = [](int board, std::size_t padding) {
        return "{\"board\":" + std::to_string(board) + ",\"outcome\":\"written\",\"message\":\"" +
               std::string(padding, 'x') + "\"}\n";
    };
    std::string earlier;
    for (int board = 1; board <= 7; ++board)
        earlier += line(board, 200);
    earlier += line(8, page - RoomLeft - earlier.size() - line(8, 0).size());
    ASSERT_EQ(earlier.size(), page - RoomLeft);
    const std::string earlierPath = folder_.Write("earlier.jsonl", earlier);
    const std::filesystem::path disk = folder_.Path() / "disk";
    std::filesystem::create_directory(disk);
    const std::string log = (disk / "station.jsonl").string();
    const std::string kept = (folder_.Path() / "kept.jsonl").string();
    const std::string exe = (folder_.Path() / "downloader-cli").string();
    std::filesystem::copy_file(DOWNLOADER_CLI_EXE, exe);  // no Loader.INI beside it

    const std::string status = (folder_.Path() / "stderr.txt").string();
    const std::optional<int> code = RunWithItsOwnMounts(
        {"sh", "-c", SmallDiskScript, "sh", disk.string(), earlierPath, std::to_string(4 * page),
         std::to_string(page), kept, exe, "--repeat", "-p", link(), "--log", log, hex_},
        status, StepLimit);

    EXPECT_EQ(code, 2) << ReadWholeFile(status);
    EXPECT_NE(
        ReadWholeFile(status).find("cannot write the log " + log +
                                   ": No space left on device; the station stops before the next board.\n"),
        std::string::npos)
        << ReadWholeFile(status);
    const std::string after = ReadWholeFile(kept);
    EXPECT_EQ(after.substr(0, earlier.size()), earlier) << "an earlier line changed";
    EXPECT_EQ(after.substr(std::min(after.size(), earlier.size())), "") << "a part of board 1's line kept";
    EXPECT_EQ(line_->Boards().size(), 1U);
}

TEST_F(Station, OnATerminalAnEnterTypedDuringABoardIsDroppedAndSigtermEndsTheWait)
{
    bootsim::Options slow;
    slow.paced = true;
    StartLine({.boards = 3, .boardOptions = {{1, slow}}});
    const test_support::PseudoTerminal keyboard;
    cli_ = std::make_unique<CliProcess>(folder_.Path(), "",
                                        std::vector<std::string>{"--repeat", "-p", link(), "--log", logPath(),
                                                                 "--search-timeout", "20", hex_},
                                        false, keyboard.SlavePath());
    const std::vector<std::uint8_t> enter = {'\n'};
    ASSERT_TRUE(cli_->WaitForStatus("Writing.", StepLimit)) << cli_->Status();
    keyboard.WriteToMaster(enter);  // pressed too early, while board 1 is written

    ASSERT_TRUE(cli_->WaitForStatus("Board 1 written. Connect the next board and press Enter; Ctrl-C ends.\n",
                                    StepLimit))
        << cli_->Status();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(cli_->Status().find("Board 2:"), std::string::npos) << "the early Enter started board 2";
    EXPECT_EQ(line_->Boards().size(), 1U);

    keyboard.WriteToMaster(enter);
    ASSERT_TRUE(cli_->WaitForStatus("Board 2 written. Connect the next board", StepLimit)) << cli_->Status();
    cli_->Signal(SIGTERM);
    ASSERT_EQ(cli_->Wait(StepLimit), 0) << cli_->Status();  // between two boards: every board was written
    ExpectLog(Log(), {"written", "written"}, hex_);
    EXPECT_TRUE(std::regex_search(cli_->Output(), std::regex(R"(board +2 +2 +0 )"))) << cli_->Output();
}

TEST_F(Station, ASingleRunWithALogAppendsItsLine)
{
    StartLine({.boards = 1});
    const FinishedRun written =
        RunToEnd(folder_.Path(), "", {"-p", link(), "--log", logPath(), hex_}, {}, StepLimit);
    ASSERT_EQ(written.code, 0) << written.status;
    // A file that cannot be read is told as by any run, and logged as its outcome.
    const std::string missing = (folder_.Path() / "missing.hex").string();
    const FinishedRun unread =
        RunToEnd(folder_.Path(), "", {"-p", link(), "--log", logPath(), missing}, {}, StepLimit);
    EXPECT_EQ(unread.code, 4);
    EXPECT_NE(unread.status.find("Cannot Read HEX file."), std::string::npos) << unread.status;
    const std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), 2U) << Log();
    EXPECT_EQ(Field(lines[0], "outcome"), "written");
    EXPECT_EQ(Field(lines[0], "records_acknowledged"), std::to_string(Records));
    EXPECT_EQ(Field(lines[1], "outcome"), "hex file error");
    EXPECT_EQ(Field(lines[1], "file"), missing);
    EXPECT_EQ(Field(lines[1], "records_sent"), "0");
}

TEST(SeveralStations, ThreePortsFiveBoardsEachWithOneLinePerRound)
{
    TempFolder folder;
    const std::string sample = Sample();
    const std::string hex = folder.Write("image.hex", sample);
    const std::string log = (folder.Path() / "station.jsonl").string();
    std::vector<std::unique_ptr<bootsim::BoardLine>> lines;
    std::vector<std::string> args = {"--repeat", "--log", log, "--search-timeout", "20"};
    for (int i = 0; i < 3; ++i) {
        const std::string link = (folder.Path() / ("board" + std::to_string(i))).string();
        lines.push_back(
            std::make_unique<bootsim::BoardLine>(bootsim::BoardLineOptions{.boards = 5, .link = link}));
        lines.back()->Start();
        args.insert(args.end(), {"-p", link});
    }
    args.push_back(hex);
    CliProcess cli(folder.Path(), "", args, true);
    const std::string prompt =
        "Every port waits for its next board: a line on standard input starts them all";
    for (std::size_t round = 1; round < 5; ++round) {
        // The round's prompt comes only once every port has written its board.
        for (const auto& line : lines)
            ASSERT_TRUE(line->WaitForBoards(round, StepLimit)) << cli.Status();
        std::size_t prompts = 0;
        const auto deadline = std::chrono::steady_clock::now() + StepLimit;
        while (prompts < round && std::chrono::steady_clock::now() < deadline) {
            const std::string status = cli.Status();
            prompts = 0;
            for (std::size_t at = 0; (at = status.find(prompt, at)) != std::string::npos; at += prompt.size())
                ++prompts;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(prompts, round) << cli.Status();
        for (const auto& line : lines)
            EXPECT_EQ(line->Boards().size(), round) << "a board started without its line";
        cli.WriteInput("\n");
    }
    for (const auto& line : lines)
        ASSERT_TRUE(line->WaitForBoards(5, StepLimit)) << cli.Status();
    ASSERT_TRUE(cli.WaitForStatus(prompt, StepLimit));
    std::this_thread::sleep_for(300ms);
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(StepLimit), 0) << cli.Status();

    for (const auto& line : lines)
        for (const bootsim::BoardResult& board : line->Boards())
            ExpectImage(board, sample);
    for (int i = 0; i < 3; ++i) {
        const std::string link = (folder.Path() / ("board" + std::to_string(i))).string();
        EXPECT_TRUE(std::regex_search(cli.Output(), std::regex(link + R"( +5 +5 +0 +[0-9.]+ +[0-9.]+\n)")))
            << cli.Output();
        EXPECT_NE(cli.Status().find("[" + link + "] board 5: written"), std::string::npos);
        // One log for the station: five whole lines of each port, its boards in order.
        std::string own;
        for (const std::string& entry : Lines(ReadWholeFile(log)))
            if (Field(entry, "port") == link)
                own += entry + "\n";
        ExpectLog(own, {"written", "written", "written", "written", "written"}, hex);
    }
}

// A station of one port or of several, each port with its own line of boards, and the
// operator's input on a pipe.
class StationOfPorts {
public:
    // One line of boards a port, with the options given for it.
    void Start(const std::vector<bootsim::BoardLineOptions>& ports, bool searchLimit)
    {
        std::vector<std::string> args = {"--repeat", "--log", logPath()};
        if (searchLimit)
            args.insert(args.end(), {"--search-timeout", "20"});
        for (std::size_t i = 0; i < ports.size(); ++i) {
            bootsim::BoardLineOptions options = ports[i];
            options.link = Link(i);
            lines_.push_back(std::make_unique<bootsim::BoardLine>(std::move(options)));
            lines_.back()->Start();
            args.insert(args.end(), {"-p", Link(i)});
        }
        args.push_back(hex_);
        cli_ = std::make_unique<CliProcess>(folder_.Path(), "", args, true);
    }
    std::string Link(std::size_t port) const
    {
        return (folder_.Path() / ("board" + std::to_string(port))).string();
    }
    // A line of port `port`'s station as the status shows it: a port of several
    // has its name before it.
    std::string Said(std::size_t port, const std::string& text) const
    {
        if (lines_.size() <= 1)
            return text;
        return '[' + Link(port) + "] " + text;
    }
    // Every port's station has said `text` (of its own) within the step limit.
    ::testing::AssertionResult EverySaid(const std::function<std::string(std::size_t)>& text) const
    {
        for (std::size_t port = 0; port < lines_.size(); ++port)
            if (!cli_->WaitForStatus(Said(port, text(port)), StepLimit))
                return ::testing::AssertionFailure() << "'" << Said(port, text(port)) << "' missing from:\n"
                                                     << cli_->Status();
        return ::testing::AssertionSuccess();
    }
    // The log's lines of port `port`.
    std::string LogOf(std::size_t port) const
    {
        std::string own;
        for (const std::string& entry : Lines(ReadWholeFile(logPath())))
            if (Field(entry, "port") == Link(port))
                own += entry + "\n";
        return own;
    }
    std::string logPath() const { return (folder_.Path() / "station.jsonl").string(); }
    const std::string& hex() const { return hex_; }
    const std::string& sample() const { return sample_; }
    bootsim::BoardLine& line(std::size_t port) const { return *lines_.at(port); }
    CliProcess& cli() const { return *cli_; }

private:
    TempFolder folder_;
    const std::string sample_ = Sample();
    const std::string hex_ = folder_.Write("image.hex", sample_);
    std::vector<std::unique_ptr<bootsim::BoardLine>> lines_;
    std::unique_ptr<CliProcess> cli_;
};

// The end of input ends a station the same way, however many ports it has and
// wherever their devices are: after a board, with the device there or gone away
// (and a line while it is away, which starts nothing).
struct EndOfInputCase {
    const char* name;
    std::size_t ports;
    bool away;           // each port's device goes away after its board
    bool lineWhileAway;  // a line comes while the devices are away
};

void PrintTo(const EndOfInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndOfInput : public ::testing::TestWithParam<EndOfInputCase> {};

TEST_P(EndOfInput, EndsTheStationAtItsWait)
{
    const EndOfInputCase& c = GetParam();
    StationOfPorts station;
    // A second board that comes only long after the test: the wait lasts.
    const bootsim::BoardLineOptions port{.boards = 2, .nextBoardAfter = 10min, .unplugBetween = c.away};
    station.Start(std::vector<bootsim::BoardLineOptions>(c.ports, port), true);
    ASSERT_TRUE(station.EverySaid([](std::size_t) { return "board 1: written in "; }));
    if (c.away) {
        ASSERT_TRUE(station.EverySaid([&](std::size_t p) {
            return station.Link(p) + " went away: waiting for it to come back with the next board.";
        }));
    }
    if (c.lineWhileAway) {
        station.cli().WriteInput("\n");
        std::this_thread::sleep_for(500ms);
    }
    station.cli().CloseInput();
    constexpr auto EndLimit = 10s;  // a station ends at once; this is the tolerance
    ASSERT_EQ(station.cli().Wait(EndLimit), 0) << station.cli().Status();
    for (std::size_t p = 0; p < c.ports; ++p) {
        EXPECT_EQ(station.line(p).Boards().size(), 1U) << "the line started a board on " << station.Link(p);
        ExpectLog(station.LogOf(p), {"written"}, station.hex());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stations, EndOfInput,
    ::testing::Values(EndOfInputCase{"OnePortWhoseDeviceIsAwayAfterALine", 1, true, true},
                      EndOfInputCase{"TwoPortsWhoseDevicesAreAwayAfterALine", 2, true, true},
                      EndOfInputCase{"ThreePortsWhoseDevicesAreAwayAfterALine", 3, true, true},
                      EndOfInputCase{"TwoPortsWhoseDevicesAreAway", 2, true, false},
                      EndOfInputCase{"TwoPortsWhoseDevicesStay", 2, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A line while boards are searched for gives up every board still searched for, as
// one port's Enter does; a board being written meanwhile goes on and is written.
enum class BoardKind {
    Dead,     // never answers
    Writing,  // answers, and takes seconds to write
};

struct SearchGivenUpCase {
    const char* name;
    std::vector<BoardKind> ports;
};

void PrintTo(const SearchGivenUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class ALineDuringTheSearch : public ::testing::TestWithParam<SearchGivenUpCase> {};

TEST_P(ALineDuringTheSearch, GivesUpEveryBoardStillSearchedFor)
{
    const SearchGivenUpCase& c = GetParam();
    std::vector<bootsim::BoardLineOptions> ports;
    for (const BoardKind kind : c.ports) {
        bootsim::BoardLineOptions port{.boards = 1};
        port.base.silent = kind == BoardKind::Dead;
        port.base.paced = kind == BoardKind::Writing;  // about 3 s of writing
        ports.push_back(port);
    }
    StationOfPorts station;
    station.Start(ports, false);
    const auto dead = [&](std::size_t p) { return c.ports[p] == BoardKind::Dead; };
    ASSERT_TRUE(station.EverySaid(
        [&](std::size_t p) { return dead(p) ? "Press RESET on the Target PIC." : "Writing."; }));
    station.cli().WriteInput("\n");

    ASSERT_TRUE(station.EverySaid([&](std::size_t p) {
        return dead(p) ? "downloader-cli: no bootloader answered on " + station.Link(p) +
                             "; its search was given up."
                       : std::string("board 1: written in ");
    }));
    ASSERT_TRUE(station.EverySaid(
        [&](std::size_t p) { return dead(p) ? "board 1: no bootloader in " : "board 1: written in "; }));
    station.cli().CloseInput();
    ASSERT_EQ(station.cli().Wait(StepLimit), 5) << station.cli().Status();  // a given-up board's code
    for (std::size_t p = 0; p < c.ports.size(); ++p) {
        ExpectLog(station.LogOf(p), {dead(p) ? "no bootloader" : "written"}, station.hex());
        if (!dead(p))
            ExpectImage(station.line(p).Boards().at(0), station.sample());
        const std::string failed = dead(p) ? "1" : "0";
        EXPECT_TRUE(std::regex_search(
            station.cli().Output(),
            std::regex(station.Link(p) + " +1 +" + (dead(p) ? "0" : "1") + " +" + failed + " ")))
            << station.cli().Output();
    }
}

INSTANTIATE_TEST_SUITE_P(Stations, ALineDuringTheSearch,
                         ::testing::Values(SearchGivenUpCase{"OnePort", {BoardKind::Dead}},
                                           SearchGivenUpCase{"TwoPorts", {BoardKind::Dead, BoardKind::Dead}},
                                           SearchGivenUpCase{
                                               "ThreePortsOneOfThemWriting",
                                               {BoardKind::Dead, BoardKind::Writing, BoardKind::Dead}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
