// downloader-cli numbering its boards (--serial) as a process over simulated lines of
// boards: each board's words read back from the image it received, a failed board in
// the middle, stations killed between and during boards and started again on the
// same file, four stations sharing one file, and the refusals before any port opens.
#include "CliProcess.h"

#include "tools/bootsim/BoardLine.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto StepLimit = 30s;
constexpr std::uint32_t SerialWord = 0x1F00;  // the image reserves 4 words from here
constexpr std::size_t SerialWordCount = 4;

// The sample image, with words 0x1F00 to 0x1F03 reserved by a record of RETLW 0
// (0x3400) before its end record when `reserved`: the place a program keeps its RETLW
// table of the number.
std::string NumberedImage(bool reserved, std::size_t records = 40)
{
    const std::string sample = hexgen::MakeSampleHex(hexgen::SampleShape{.records = records});
    if (!reserved)
        return sample;
    // Byte address 0x3E00 is word 0x1F00; the checksum is the two's complement of the bytes' sum.
    const unsigned sum = 0x08 + 0x3E + 0x00 + 0x00 + 4 * (0x00 + 0x34);
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    const std::size_t end = sample.rfind(":00000001FF");
    return sample.substr(0, end) + ":083E00000034003400340034" + checksum + "\r\n" + sample.substr(end);
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A bare JSON value of a log line: a number or null.
std::string Field(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return "<none>";
    const std::size_t begin = at + key.size();
    if (line[begin] == '"')
        return line.substr(begin + 1, line.find('"', begin + 1) - begin - 1);
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
}

// RETLW k is 0x34kk; the number's bytes go low byte first.
std::vector<std::uint16_t> RetlwWords(std::uint64_t number)
{
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < SerialWordCount; ++i)
        words.push_back(static_cast<std::uint16_t>(0x3400 | ((number >> (8 * i)) & 0xFF)));
    return words;
}

// The number a board received in its serial words; none when they are not RETLW words.
std::optional<std::uint64_t> NumberOf(const bootsim::FlashImage& image)
{
    std::uint64_t number = 0;
    for (std::size_t i = SerialWordCount; i-- > 0;) {
        const std::optional<std::uint16_t> word = image.Word(SerialWord + i);
        if (!word || (*word & 0xFF00) != 0x3400)
            return std::nullopt;
        number = number << 8 | (*word & 0xFF);
    }
    return number;
}

// The board holds the file's every word, but for the serial words, which hold `number`.
void ExpectNumberedImage(const bootsim::BoardResult& board, const std::string& hex, std::uint64_t number)
{
    std::map<std::uint16_t, std::uint16_t> expected = bootsim::ProgramWords(bootsim::ReadIntelHex(hex));
    const std::vector<std::uint16_t> words = RetlwWords(number);
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(expected.at(static_cast<std::uint16_t>(SerialWord + i)), 0x3400)
            << "not reserved in the file";
        expected[static_cast<std::uint16_t>(SerialWord + i)] = words[i];
    }
    const bootsim::ImageComparison comparison = bootsim::CompareImage(board.image, expected);
    EXPECT_TRUE(comparison.Matches())
        << "board " << board.board << ": first difference at word " << comparison.difference->address;
}

std::uint64_t FileNumber(const std::string& path)
{
    return std::stoull(ReadWholeFile(path));
}

// One station on a line of boards of its own, numbering from a file it may share.
class NumberedStation {
public:
    NumberedStation(const std::filesystem::path& folder, const std::string& hex,
                    const std::string& serialFile, bootsim::BoardLineOptions options)
        : folder_(folder), hex_(hex), serialFile_(serialFile)
    {
        std::filesystem::create_directories(folder_);
        options.link = Link();
        line_ = std::make_unique<bootsim::BoardLine>(std::move(options));
        line_->Start();
    }

    void Start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--repeat",         "-p", Link(),     "--log",  LogPath(),
                                         "--search-timeout", "20", "--serial", "0x1F00", "--serial-file",
                                         serialFile_};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(hex_);
        cli_ = std::make_unique<CliProcess>(folder_, "", args, true);
    }
    // The prompt after board `board`, then the line that starts the next one.
    ::testing::AssertionResult NextBoardByLine(std::size_t board, const std::string& result = "written")
    {
        if (!cli_->WaitForStatus("Board " + std::to_string(board) + " " + result + ".", StepLimit))
            return ::testing::AssertionFailure() << cli_->Status();
        cli_->WriteInput("\n");
        return ::testing::AssertionSuccess();
    }
    std::optional<int> End()
    {
        cli_->CloseInput();
        return cli_->Wait(StepLimit);
    }

    std::string Link() const { return (folder_ / "board").string(); }
    std::string LogPath() const { return (folder_ / "station.jsonl").string(); }
    std::vector<std::string> Log() const { return Lines(ReadWholeFile(LogPath())); }

    std::filesystem::path folder_;
    std::string hex_;
    std::string serialFile_;
    std::unique_ptr<bootsim::BoardLine> line_;
    std::unique_ptr<CliProcess> cli_;
};

class Numbering : public ::testing::Test {
protected:
    TempFolder folder_;
    const std::string image_ = NumberedImage(true);
    const std::string hex_ = folder_.Write("image.hex", image_);
    const std::string serialFile_ = (folder_.Path() / "next-serial.txt").string();
};

// The simulated target's own program, serving a line of boards and saving the image
// each board received as board-1.hex, board-2.hex, ... as soon as that board ends.
TEST_F(Numbering, EachBoardTakesTheNextNumberAndNothingElseChanges)
{
    const std::filesystem::path boards = folder_.Path() / "boards";
    std::filesystem::create_directories(boards);
    const std::string link = (boards / "board").string();
    test_support::ChildLaunch launch;
    launch.argv = {BOOTSIM_PATH, "--boards", "4", "--link", link, "--image", (boards / "board.hex").string(),
                   "--timeout",  "120"};
    launch.output = test_support::Stream::File((boards / "bootsim.txt").string());
    launch.error = test_support::Stream::File((boards / "bootsim-errors.txt").string());
    launch.endsWithThisProcess = true;
    test_support::ChildProcess bootsim(launch);
    for (const auto deadline = std::chrono::steady_clock::now() + StepLimit;
         !std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);

    const std::string log = (folder_.Path() / "station.jsonl").string();
    CliProcess station(folder_.Path(), "",
                       {"--repeat", "-p", link, "--log", log, "--search-timeout", "20", "--serial", "0x1F00",
                        "--serial-file", serialFile_, "--serial-start", "1000", hex_},
                       true);
    for (std::size_t board = 1; board <= 4; ++board) {
        ASSERT_TRUE(station.WaitForStatus("Board " + std::to_string(board) + " written.", StepLimit))
            << station.Status();
        if (board < 4)
            station.WriteInput("\n");
    }
    station.CloseInput();
    ASSERT_EQ(station.Wait(StepLimit), 0) << station.Status();
    ASSERT_EQ(bootsim.Wait(StepLimit), 0) << ReadWholeFile(boards / "bootsim-errors.txt");

    const std::map<std::uint16_t, std::uint16_t> file = bootsim::ProgramWords(bootsim::ReadIntelHex(image_));
    for (std::size_t board = 1; board <= 4; ++board) {
        const std::string saved = ReadWholeFile(boards / ("board-" + std::to_string(board) + ".hex"));
        std::map<std::uint16_t, std::uint16_t> words = bootsim::ProgramWords(bootsim::ReadIntelHex(saved));
        const std::vector<std::uint16_t> number = RetlwWords(999 + board);
        for (std::size_t i = 0; i < number.size(); ++i) {
            const auto address = static_cast<std::uint16_t>(SerialWord + i);
            EXPECT_EQ(words[address], number[i]) << "board " << board << ", word " << address;
            words[address] = file.at(address);  // the file's own RETLW 0, for the comparison below
        }
        EXPECT_EQ(words, file) << "board " << board << ": another word differs from the file";
    }
    const std::vector<std::string> lines = Lines(ReadWholeFile(log));
    ASSERT_EQ(lines.size(), 4U);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(Field(lines[i], "serial"), std::to_string(1000 + i)) << lines[i];
    EXPECT_EQ(ReadWholeFile(serialFile_), "1004\n");
    EXPECT_TRUE(
        InOrder(station.Status(),
                {"Serial numbers from " + serialFile_ + ", next 1000, in words 0x1F00-0x1F03 (retlw).",
                 "Serial number 1000.", "Writing.", "board 1: written in ", ", serial 1000; 1 written",
                 "Serial number 1003.", "board 4: written in ", ", serial 1003; 4 written"}))
        << station.Status();
    EXPECT_NE(station.Output().find(link + " serial numbers: 1000 to 1003\n"), std::string::npos)
        << station.Output();
}

// The file spoilt between two boards stops the station at the next board's answer,
// before any packet reaches it.
TEST_F(Numbering, AFileSpoiltBetweenBoardsStopsTheStationBeforeThePacket)
{
    NumberedStation station(folder_.Path() / "station", hex_, serialFile_, {.boards = 2});
    station.Start({"--serial-start", "1"});
    ASSERT_TRUE(station.cli_->WaitForStatus("Board 1 written.", StepLimit)) << station.cli_->Status();
    std::ofstream(serialFile_, std::ios::trunc) << "two\n";
    station.cli_->WriteInput("\n");
    ASSERT_EQ(station.cli_->Wait(StepLimit), 2) << station.cli_->Status();
    EXPECT_NE(station.cli_->Status().find("downloader-cli: the serial file " + serialFile_ +
                                          " does not hold a number (one line of decimal digits); nothing was "
                                          "sent.\nWrite Failed.\n"),
              std::string::npos)
        << station.cli_->Status();
    station.line_->Stop();
    const std::vector<bootsim::BoardResult> boards = station.line_->Boards();
    ASSERT_EQ(boards.size(), 2U);
    EXPECT_EQ(boards[1].image.WrittenCount(), 0U);
    EXPECT_EQ(boards[1].stats.packets, 0U);
    EXPECT_EQ(station.Log().size(), 1U);
    EXPECT_EQ(ReadWholeFile(serialFile_), "two\n");
}

TEST_F(Numbering, AFailedBoardInTheMiddleKeepsItsNumberUsed)
{
    bootsim::Options fault;
    fault.wrongReplyTo = 3;
    NumberedStation station(folder_.Path() / "station", hex_, serialFile_,
                            {.boards = 4, .boardOptions = {{2, fault}}});
    station.Start({"--serial-start", "7"});
    ASSERT_TRUE(station.NextBoardByLine(1));
    ASSERT_TRUE(station.NextBoardByLine(2, "failed (write failed)"));
    ASSERT_TRUE(station.NextBoardByLine(3));
    ASSERT_TRUE(station.line_->WaitForBoards(4, StepLimit));
    ASSERT_TRUE(station.cli_->WaitForStatus("board 4: written", StepLimit)) << station.cli_->Status();
    ASSERT_EQ(station.End(), 1) << station.cli_->Status();

    const std::vector<bootsim::BoardResult> boards = station.line_->Boards();
    ExpectNumberedImage(boards.at(0), image_, 7);
    ExpectNumberedImage(boards.at(2), image_, 9);
    ExpectNumberedImage(boards.at(3), image_, 10);
    const std::vector<std::string> log = station.Log();
    ASSERT_EQ(log.size(), 4U);
    EXPECT_EQ(Field(log[1], "serial"), "8");
    EXPECT_EQ(Field(log[1], "outcome"), "write failed");
    EXPECT_EQ(Field(log[2], "serial"), "9");
    EXPECT_NE(station.cli_->Status().find("board 2: write failed in "), std::string::npos);
    EXPECT_NE(station.cli_->Status().find(", serial 8 (used); 1 written, 1 failed"), std::string::npos)
        << station.cli_->Status();
    EXPECT_EQ(ReadWholeFile(serialFile_), "11\n");
}

// Killed between two boards and in the middle of one, the station started again on
// the same file gives the next board a number no board had.
TEST_F(Numbering, AKilledStationStartedAgainNeverRepeatsANumber)
{
    // Board 2 takes its time to store its words, so that the kill comes while it is written.
    bootsim::Options slow;
    slow.flashTimePerWord = 3ms;
    NumberedStation station(folder_.Path() / "station", hex_, serialFile_,
                            {.boards = 5, .boardOptions = {{2, slow}}});
    station.Start({"--serial-start", "500"});
    ASSERT_TRUE(station.cli_->WaitForStatus("Board 1 written.", StepLimit)) << station.cli_->Status();
    station.cli_->Signal(SIGKILL);  // between boards: waiting for the next one
    ASSERT_TRUE(station.cli_->Wait(StepLimit));

    station.Start();
    ASSERT_TRUE(station.cli_->WaitForStatus("Serial number 501.", StepLimit)) << station.cli_->Status();
    station.cli_->Signal(SIGKILL);  // during board 2: its number taken, its records going
    ASSERT_TRUE(station.cli_->Wait(StepLimit));
    ASSERT_TRUE(station.line_->WaitForBoards(2, StepLimit));

    station.Start();
    ASSERT_TRUE(station.NextBoardByLine(1));
    ASSERT_TRUE(station.line_->WaitForBoards(4, StepLimit));
    ASSERT_TRUE(station.cli_->WaitForStatus("board 2: written", StepLimit)) << station.cli_->Status();
    ASSERT_EQ(station.End(), 0) << station.cli_->Status();

    const std::vector<bootsim::BoardResult> boards = station.line_->Boards();
    ExpectNumberedImage(boards.at(0), image_, 500);
    EXPECT_NE(boards.at(1).reason, bootsim::EndReason::EndCommand);
    ExpectNumberedImage(boards.at(2), image_, 502);
    ExpectNumberedImage(boards.at(3), image_, 503);
    std::vector<std::string> serials;
    for (const std::string& entry : station.Log())
        serials.push_back(Field(entry, "serial"));
    // The killed board has no line: its number is skipped, never given again.
    EXPECT_EQ(serials, (std::vector<std::string>{"500", "502", "503"}));
    EXPECT_EQ(FileNumber(serialFile_), 504U);
}

TEST_F(Numbering, FourStationsSharingOneFileNeverGiveANumberTwice)
{
    constexpr std::size_t Stations = 4;
    constexpr std::size_t Boards = 10;
    std::vector<std::unique_ptr<NumberedStation>> stations;
    for (std::size_t i = 0; i < Stations; ++i)
        stations.push_back(std::make_unique<NumberedStation>(folder_.Path() / ("station" + std::to_string(i)),
                                                             hex_, serialFile_,
                                                             bootsim::BoardLineOptions{.boards = Boards}));
    std::ofstream(serialFile_) << "100\n";
    for (const auto& station : stations)
        station->Start();
    for (std::size_t board = 1; board < Boards; ++board)
        for (const auto& station : stations)
            ASSERT_TRUE(station->NextBoardByLine(board));
    std::set<std::uint64_t> numbers;
    for (const auto& station : stations) {
        ASSERT_TRUE(station->line_->WaitForBoards(Boards, StepLimit));
        ASSERT_TRUE(station->cli_->WaitForStatus("board 10: written", StepLimit)) << station->cli_->Status();
        ASSERT_EQ(station->End(), 0) << station->cli_->Status();
        for (const bootsim::BoardResult& board : station->line_->Boards()) {
            const std::optional<std::uint64_t> number = NumberOf(board.image);
            ASSERT_TRUE(number) << "board " << board.board << " has no number";
            EXPECT_TRUE(numbers.insert(*number).second) << "number " << *number << " given twice";
            ExpectNumberedImage(board, image_, *number);
        }
    }
    EXPECT_EQ(numbers.size(), Stations * Boards);
    EXPECT_GE(*numbers.begin(), 100U);
    EXPECT_GT(FileNumber(serialFile_), *numbers.rbegin());
}

// Several ports at once: the parent makes the file, each port's process takes from it.
TEST_F(Numbering, TwoPortsAtOnceNumberFromTheOneFile)
{
    std::vector<std::unique_ptr<bootsim::BoardLine>> lines;
    std::vector<std::string> args = {"--repeat",  "--search-timeout", "20",
                                     "--serial",  "0x1F00",           "--serial-file",
                                     serialFile_, "--serial-start",   "1"};
    for (int i = 0; i < 2; ++i) {
        const std::string link = (folder_.Path() / ("board" + std::to_string(i))).string();
        lines.push_back(
            std::make_unique<bootsim::BoardLine>(bootsim::BoardLineOptions{.boards = 2, .link = link}));
        lines.back()->Start();
        args.insert(args.end(), {"-p", link});
    }
    args.push_back(hex_);
    CliProcess cli(folder_.Path(), "", args, true);
    const std::string prompt =
        "Every port waits for its next board: a line on standard input starts them all";
    ASSERT_TRUE(cli.WaitForStatus(prompt, StepLimit)) << cli.Status();
    cli.WriteInput("\n");
    for (const auto& line : lines)
        ASSERT_TRUE(line->WaitForBoards(2, StepLimit)) << cli.Status();
    ASSERT_TRUE(cli.WaitForStatus("board 2: written", StepLimit)) << cli.Status();
    std::this_thread::sleep_for(300ms);
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(StepLimit), 0) << cli.Status();
    std::set<std::uint64_t> numbers;
    for (const auto& line : lines)
        for (const bootsim::BoardResult& board : line->Boards()) {
            const std::optional<std::uint64_t> number = NumberOf(board.image);
            ASSERT_TRUE(number) << "board " << board.board << " has no number";
            numbers.insert(*number);
            ExpectNumberedImage(board, image_, *number);
        }
    EXPECT_EQ(numbers, (std::set<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(ReadWholeFile(serialFile_), "5\n");
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(cli.Output().find((folder_.Path() / ("board" + std::to_string(i))).string() +
                                    " serial numbers: "),
                  std::string::npos)
            << cli.Output();
}

// Without --repeat each download takes one number, and without --log none is logged.
TEST_F(Numbering, SingleDownloadsTakeOneNumberEach)
{
    const std::string link = (folder_.Path() / "board").string();
    bootsim::BoardLine line(bootsim::BoardLineOptions{.boards = 2, .link = link});
    line.Start();
    const std::vector<std::string> numbered = {"-p",       link, "--serial", "0x1F00", "--serial-file",
                                               serialFile_};
    for (const bool first : {true, false}) {
        std::vector<std::string> args = numbered;
        if (first)
            args.insert(args.end(), {"--serial-start", "42"});
        args.push_back(hex_);
        const FinishedRun run = RunToEnd(folder_.Path(), "", args, {}, StepLimit);
        ASSERT_EQ(run.code, 0) << run.status;
        EXPECT_NE(run.status.find(first ? "Serial number 42." : "Serial number 43."), std::string::npos)
            << run.status;
    }
    ASSERT_TRUE(line.WaitForBoards(2, StepLimit));
    ExpectNumberedImage(line.Boards().at(0), image_, 42);
    ExpectNumberedImage(line.Boards().at(1), image_, 43);
    EXPECT_EQ(ReadWholeFile(serialFile_), "44\n");
}

// --check names the records that would carry the number, and fails a file without them.
TEST_F(Numbering, CheckShowsTheRecordsThatCarryTheNumber)
{
    const std::string bare = folder_.Write("bare.hex", NumberedImage(false));
    const FinishedRun reserved =
        RunToEnd(folder_.Path(), "", {"--check", "--serial", "0x1F00", hex_}, {}, StepLimit);
    EXPECT_EQ(reserved.code, 0) << reserved.output << reserved.status;
    const std::size_t recordLine = Lines(image_).size() - 1;  // the record before the end record
    EXPECT_NE(reserved.output.find(hex_ + ":" + std::to_string(recordLine) +
                                   ": note: serial number in words 0x1F00-0x1F03\n" + hex_ +
                                   ": serial number in words 0x1F00-0x1F03 (4 words, retlw): reserved\n"),
              std::string::npos)
        << reserved.output;
    const FinishedRun refused =
        RunToEnd(folder_.Path(), "", {"--check", "--serial", "0x1F00", hex_, bare}, {}, StepLimit);
    EXPECT_EQ(refused.code, 4) << refused.output;
    EXPECT_NE(refused.output.find(bare +
                                  ": error: serial number in words 0x1F00-0x1F03 (4 words, retlw): word "
                                  "0x1F00 is in no data record\n"),
              std::string::npos)
        << refused.output;
}

// What is refused before any port opens: -p names no device, so a refusal that came
// later would be exit code 3.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // after the port, the serial word and its file
    std::function<void(const std::string& serialFile)> arrange;  // what is at the file's path
    bool reserved;                                               // the image reserves the words
    bool locked;                                                 // another station holds the file's lock
    int code;
    std::string text;  // the refusal, with DIR for the test's folder
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST_P(Refusal, ComesBeforeThePortWithItsReasonAndLeavesTheFile)
{
    const RefusalCase& c = GetParam();
    TempFolder folder;
    const std::string hex = folder.Write("image.hex", NumberedImage(c.reserved, 4));
    const std::string serialFile = (folder.Path() / "next.txt").string();
    c.arrange(serialFile);
    // Another station's lock on the file, held for the whole run.
    int lock = -1;
    if (c.locked) {
        lock = ::open((serialFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &whole), 0);
    }
    std::error_code none;
    const bool regular = std::filesystem::is_regular_file(serialFile, none);
    const std::string before = regular ? ReadWholeFile(serialFile) : std::string();
    std::vector<std::string> args = {
        "--repeat", "-p", "/dev/cli-test-no-such-port", "--serial", "0x1F00", "--serial-file", serialFile};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(hex);
    CliProcess program(folder.Path(), "", args, true);
    const std::optional<int> code = program.Wait(StepLimit);
    if (lock >= 0)
        ::close(lock);
    ASSERT_TRUE(code) << program.Status();
    EXPECT_EQ(*code, c.code) << program.Status();
    std::string text = c.text;
    text.replace(text.find("DIR"), 3, folder.Path().string());
    EXPECT_NE(program.Status().find("downloader-cli: " + text + "\n"), std::string::npos) << program.Status();
    EXPECT_EQ(program.Status().find("Board 1:"), std::string::npos) << program.Status();
    if (regular) {
        EXPECT_EQ(ReadWholeFile(serialFile), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{
            "ImageWithoutTheWords",
            {"--serial-start", "1"},
            [](const std::string&) {},
            false,
            false,
            4,
            "DIR/image.hex does not reserve the serial number's words 0x1F00-0x1F03 (4 words, retlw): "
            "word 0x1F00 is in no data record; nothing was sent."},
        RefusalCase{"NumberPastItsWords",
                    {"--serial-words", "2"},
                    [](const std::string& file) { WriteText(file, "65536\n"); },
                    true,
                    false,
                    4,
                    "serial number 65536 of DIR/next.txt does not fit in 2 words as retlw (at most 65535); "
                    "nothing was sent."},
        RefusalCase{"NoFile",
                    {},
                    [](const std::string&) {},
                    true,
                    false,
                    2,
                    "the serial file DIR/next.txt does not exist; nothing was sent."},
        RefusalCase{"AFolder",
                    {},
                    [](const std::string& file) { std::filesystem::create_directory(file); },
                    true,
                    false,
                    2,
                    "the serial file DIR/next.txt is a folder, not a regular file; nothing was sent."},
        RefusalCase{
            "AHardLink",
            {},
            [](const std::string& file) {
                WriteText(file + "-other", "12\n");
                std::filesystem::create_hard_link(file + "-other", file);
            },
            true,
            false,
            2,
            "the serial file DIR/next.txt has 2 names (hard links): a take would move one of them on and "
            "leave the others holding the number it gave; nothing was sent."},
        RefusalCase{"OverOneKiB",
                    {},
                    [](const std::string& file) { WriteText(file, std::string(1025, '1')); },
                    true,
                    false,
                    2,
                    "the serial file DIR/next.txt is larger than 1 KiB; nothing was sent."},
        RefusalCase{
            "NotANumber",
            {},
            [](const std::string& file) { WriteText(file, "12a\n"); },
            true,
            false,
            2,
            "the serial file DIR/next.txt does not hold a number (one line of decimal digits); nothing "
            "was sent."},
        RefusalCase{
            "LockedForLongerThanFiveSeconds",
            {},
            [](const std::string& file) { WriteText(file, "12\n"); },
            true,
            true,
            2,
            "the serial file DIR/next.txt is locked by another station for more than 5 s; nothing was "
            "sent."},
        RefusalCase{"StartOverAFileThatExists",
                    {"--serial-start", "1"},
                    [](const std::string& file) { WriteText(file, "41\n"); },
                    true,
                    false,
                    2,
                    "cannot make the serial file DIR/next.txt: already exists; nothing was sent."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
