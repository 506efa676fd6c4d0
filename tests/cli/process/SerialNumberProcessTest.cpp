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

// The sample image, with words 0x1F00 to 0x1F03 reserved by a record of 0x3FFF
// before its end record when `reserved`: the place a program keeps its RETLW table
// of the number.
std::string NumberedImage(bool reserved, std::size_t records = 40)
{
    const std::string sample = hexgen::MakeSampleHex(hexgen::SampleShape{.records = records});
    if (!reserved)
        return sample;
    // Byte address 0x3E00 is word 0x1F00; the checksum is the two's complement of the bytes' sum.
    const unsigned sum = 0x08 + 0x3E + 0x00 + 0x00 + 4 * (0xFF + 0x3F);
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    const std::size_t end = sample.rfind(":00000001FF");
    return sample.substr(0, end) + ":083E0000FF3FFF3FFF3FFF3F" + checksum + "\r\n" + sample.substr(end);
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
        ASSERT_EQ(expected.at(static_cast<std::uint16_t>(SerialWord + i)), 0x3FFF)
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

TEST_F(Numbering, EachBoardTakesTheNextNumberAndNothingElseChanges)
{
    NumberedStation station(folder_.Path() / "station", hex_, serialFile_, {.boards = 4});
    station.Start({"--serial-start", "1000"});
    for (std::size_t board = 1; board < 4; ++board)
        ASSERT_TRUE(station.NextBoardByLine(board));
    ASSERT_TRUE(station.line_->WaitForBoards(4, StepLimit));
    ASSERT_TRUE(station.cli_->WaitForStatus("board 4: written", StepLimit)) << station.cli_->Status();
    ASSERT_EQ(station.End(), 0) << station.cli_->Status();

    const std::vector<bootsim::BoardResult> boards = station.line_->Boards();
    for (std::size_t i = 0; i < boards.size(); ++i)
        ExpectNumberedImage(boards[i], image_, 1000 + i);
    const std::vector<std::string> log = station.Log();
    ASSERT_EQ(log.size(), 4U);
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(Field(log[i], "serial"), std::to_string(1000 + i)) << log[i];
    EXPECT_EQ(ReadWholeFile(serialFile_), "1004\n");
    EXPECT_TRUE(
        InOrder(station.cli_->Status(),
                {"Serial numbers from " + serialFile_ + ", next 1000, in words 0x1F00-0x1F03 (retlw).",
                 "Serial number 1000.", "Writing.", "board 1: written in ", ", serial 1000; 1 written",
                 "Serial number 1003.", "board 4: written in ", ", serial 1003; 4 written"}))
        << station.cli_->Status();
    EXPECT_NE(station.cli_->Output().find(station.Link() + " serial numbers: 1000 to 1003\n"),
              std::string::npos)
        << station.cli_->Output();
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
    NumberedStation station(folder_.Path() / "station", hex_, serialFile_, {.boards = 5});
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

// What is refused before any port opens: -p names no device, so a refusal that came
// later would be exit code 3.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // after the port, the serial word and its file
    std::function<void(const std::string& serialFile)> arrange;  // what is at the file's path
    bool reserved;                                               // the image reserves the words
    int code;
    std::string text;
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
    std::error_code none;
    const bool regular = std::filesystem::is_regular_file(serialFile, none);
    const std::string before = regular ? ReadWholeFile(serialFile) : std::string();
    std::vector<std::string> args = {
        "--repeat", "-p", "/dev/cli-test-no-such-port", "--serial", "0x1F00", "--serial-file", serialFile};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(hex);
    CliProcess program(folder.Path(), "", args, true);
    const std::optional<int> code = program.Wait(StepLimit);
    ASSERT_TRUE(code) << program.Status();
    EXPECT_EQ(*code, c.code) << program.Status();
    EXPECT_NE(program.Status().find(c.text), std::string::npos) << program.Status();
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
            4,
            "does not reserve the serial number's words 0x1F00-0x1F03 (4 words, retlw): word 0x1F00 is in "
            "no data record; nothing was sent."},
        RefusalCase{"NumberPastItsWords",
                    {"--serial-words", "2"},
                    [](const std::string& file) { WriteText(file, "65536\n"); },
                    true,
                    4,
                    "serial number 65536 of "},
        RefusalCase{"NoFile", {}, [](const std::string&) {}, true, 2, "the serial file "},
        RefusalCase{"AFolder",
                    {},
                    [](const std::string& file) { std::filesystem::create_directory(file); },
                    true,
                    2,
                    "regular file"},
        RefusalCase{"OverOneKiB",
                    {},
                    [](const std::string& file) { WriteText(file, std::string(1025, '1')); },
                    true,
                    2,
                    "the serial file "},
        RefusalCase{"NotANumber",
                    {},
                    [](const std::string& file) { WriteText(file, "12a\n"); },
                    true,
                    2,
                    "the serial file "},
        RefusalCase{"StartOverAFileThatExists",
                    {"--serial-start", "1"},
                    [](const std::string& file) { WriteText(file, "41\n"); },
                    true,
                    2,
                    "cannot make the serial file "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli::testing
