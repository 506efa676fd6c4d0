// The bootsim command line: each option lands in its field, bad values or unknown
// options are refused rather than defaulted, and so are bad per-board faults.
#include "tools/bootsim/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using bootsim::CommandLine;
using bootsim::ParseCommandLine;

TEST(BootsimCommandLine, FillsEveryField)
{
    CommandLine line;
    const std::string error = ParseCommandLine({"--link",
                                                "/tmp/ttySIM",
                                                "--image",
                                                "out.hex",
                                                "--compare=in.hex",
                                                "--summary",
                                                "--log",
                                                "sim.log",
                                                "--paced",
                                                "--flash-ms-per-word",
                                                "2.5",
                                                "--answer-after-ms",
                                                "300",
                                                "--answer-after-searches",
                                                "4",
                                                "--gap-ms",
                                                "80",
                                                "--silent",
                                                "--wrong-search-byte",
                                                "--wrong-reply-to",
                                                "3",
                                                "--short-reply-to",
                                                "4",
                                                "--late-reply-to",
                                                "5",
                                                "--noise",
                                                "--noise-after-ms",
                                                "0.7",
                                                "--extra-bytes",
                                                "--vanish-after",
                                                "6",
                                                "--no-end-reply",
                                                "--timeout",
                                                "1.5",
                                                "--boards",
                                                "4",
                                                "--next-board-after-ms",
                                                "750",
                                                "--unplug-between"},
                                               line);
    ASSERT_EQ(error, "");
    const auto& o = line.options;
    EXPECT_EQ(line.link, "/tmp/ttySIM");
    EXPECT_EQ(line.image, "out.hex");
    EXPECT_EQ(line.compare, "in.hex");
    EXPECT_TRUE(line.summary);
    EXPECT_EQ(o.logPath, "sim.log");
    EXPECT_TRUE(o.paced);
    EXPECT_EQ(o.flashTimePerWord, 2500us);
    EXPECT_EQ(o.answerAfter, 300ms);
    EXPECT_EQ(o.answerAfterSearches, 4u);
    EXPECT_EQ(o.packetGap, 80ms);
    EXPECT_TRUE(o.silent);
    EXPECT_TRUE(o.wrongSearchByte);
    EXPECT_EQ(o.wrongReplyTo, 3u);
    EXPECT_EQ(o.shortReplyTo, 4u);
    EXPECT_EQ(o.lateReplyTo, 5u);
    EXPECT_TRUE(o.noise);
    EXPECT_EQ(o.noisePause, 700us);
    EXPECT_TRUE(o.extraBytes);
    EXPECT_EQ(o.vanishAfter, 6u);
    EXPECT_TRUE(o.noEndReply);
    EXPECT_EQ(o.sessionLimit, 1500ms);
    EXPECT_EQ(line.boards, 4u);
    EXPECT_EQ(line.nextBoardAfter, 750ms);
    EXPECT_TRUE(line.unplugBetween);
}

TEST(BootsimCommandLine, DefaultsAreAPromptFaultlessTarget)
{
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({}, line), "");
    EXPECT_FALSE(line.options.paced);
    EXPECT_FALSE(line.options.silent);
    EXPECT_EQ(line.options.wrongReplyTo, 0u);
    EXPECT_FALSE(line.options.sessionLimit.has_value());
    EXPECT_EQ(line.boards, 0u);
    EXPECT_TRUE(line.boardOptions.empty());
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const BadArguments& c, std::ostream* os)
{
    *os << c.name;
}

class BootsimCommandLineErrors : public ::testing::TestWithParam<BadArguments> {};

TEST_P(BootsimCommandLineErrors, AreRefused)
{
    CommandLine line;
    EXPECT_NE(ParseCommandLine(GetParam().args, line), "");
}

INSTANTIATE_TEST_SUITE_P(Table, BootsimCommandLineErrors,
                         ::testing::Values(BadArguments{"UnknownOption", {"--fast"}},
                                           BadArguments{"MissingValue", {"--image"}},
                                           BadArguments{"NotANumber", {"--wrong-reply-to", "two"}},
                                           BadArguments{"PacketZero", {"--vanish-after", "0"}},
                                           BadArguments{"NegativeTime", {"--flash-ms-per-word", "-1"}},
                                           BadArguments{"TrailingJunk", {"--gap-ms", "50ms"}},
                                           BadArguments{"ZeroTimeout", {"--timeout", "0"}},
                                           BadArguments{"ValueOnAFlag", {"--paced=yes"}},
                                           BadArguments{"NoBoards", {"--boards", "0"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The options of one board of a line, as --board-faults leaves them.
struct BoardFaultsCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const CommandLine&)> check;
};

void PrintTo(const BoardFaultsCase& c, std::ostream* os)
{
    *os << c.name;
}

class BootsimBoardFaults : public ::testing::TestWithParam<BoardFaultsCase> {};

TEST_P(BootsimBoardFaults, LandOnTheirBoardOnly)
{
    CommandLine line;
    ASSERT_EQ(ParseCommandLine(GetParam().args, line), "");
    GetParam().check(line);
}

std::vector<std::size_t> BoardsNamed(const CommandLine& line)
{
    std::vector<std::size_t> boards;
    for (const auto& [board, options] : line.boardOptions) {
        boards.push_back(board);
    }
    return boards;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootsimBoardFaults,
    ::testing::Values(BoardFaultsCase{"OneFlag",
                                      {"--boards", "5", "--board-faults", "3:silent"},
                                      [](const CommandLine& line) {
                                          EXPECT_EQ(BoardsNamed(line), std::vector<std::size_t>{3});
                                          EXPECT_TRUE(line.boardOptions.at(3).silent);
                                          EXPECT_FALSE(line.options.silent);
                                      }},
                      BoardFaultsCase{"ValuesAndSeveralForOneBoard",
                                      {"--boards", "5", "--board-faults",
                                       "3:silent,5:wrong-reply-to=2,5:noise,5:noise-after-ms=0.5"},
                                      [](const CommandLine& line) {
                                          EXPECT_EQ(BoardsNamed(line), (std::vector<std::size_t>{3, 5}));
                                          const auto& five = line.boardOptions.at(5);
                                          EXPECT_EQ(five.wrongReplyTo, 2u);
                                          EXPECT_TRUE(five.noise);
                                          EXPECT_EQ(five.noisePause, 500us);
                                          EXPECT_FALSE(five.silent);
                                          EXPECT_EQ(line.boardOptions.at(3).wrongReplyTo, 0u);
                                      }},
                      BoardFaultsCase{"RepeatedOptionAddsUp",
                                      {"--boards", "2", "--board-faults", "1:vanish-after=4",
                                       "--board-faults=1:no-end-reply,2:vanish-after-searches=3"},
                                      [](const CommandLine& line) {
                                          EXPECT_EQ(line.boardOptions.at(1).vanishAfter, 4u);
                                          EXPECT_TRUE(line.boardOptions.at(1).noEndReply);
                                          EXPECT_EQ(line.boardOptions.at(2).vanishAfterSearches, 3u);
                                      }},
                      // A board's options are every board's with its faults added, whatever
                      // the order on the command line.
                      BoardFaultsCase{"EveryBoardsOptionsGivenLaterStillApply",
                                      {"--boards", "2", "--board-faults", "2:extra-bytes", "--paced",
                                       "--late-reply-to", "7"},
                                      [](const CommandLine& line) {
                                          const auto& two = line.boardOptions.at(2);
                                          EXPECT_TRUE(two.extraBytes);
                                          EXPECT_TRUE(two.paced);
                                          EXPECT_EQ(two.lateReplyTo, 7u);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused line of boards, and the words its error must hold to be clear.
struct BadBoardLine {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const BadBoardLine& c, std::ostream* os)
{
    *os << c.name;
}

class BootsimBoardLineErrors : public ::testing::TestWithParam<BadBoardLine> {};

TEST_P(BootsimBoardLineErrors, AreRefusedWithAClearError)
{
    CommandLine line;
    const std::string error = ParseCommandLine(GetParam().args, line);
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

std::vector<std::string> FourBoards(const std::string& faults)
{
    return {"--boards", "4", "--board-faults", faults};
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootsimBoardLineErrors,
    ::testing::Values(
        BadBoardLine{"NoColon", FourBoards("3silent"), "\"3silent\": expected BOARD:FAULT"},
        BadBoardLine{"BoardZero", FourBoards("0:silent"), "the board is a number from 1"},
        BadBoardLine{"BoardNotANumber", FourBoards("x:silent"), "the board is a number from 1"},
        BadBoardLine{"BoardPastTheLine", FourBoards("5:silent"), "board 5 is past --boards 4"},
        BadBoardLine{"UnknownFault", FourBoards("3:slient"), "no fault is called \"slient\""},
        BadBoardLine{"TimingIsNoFault", FourBoards("3:paced"), "no fault is called \"paced\""},
        BadBoardLine{"LeadingDashes", FourBoards("3:--silent"), "no fault is called"},
        BadBoardLine{"ValueOnAFlagFault", FourBoards("3:silent=1"), "silent takes no value"},
        BadBoardLine{"MissingValue", FourBoards("3:wrong-reply-to"), "wrong-reply-to needs =VALUE"},
        BadBoardLine{"BadValue", FourBoards("3:wrong-reply-to=two"),
                     "bad value for the fault wrong-reply-to: two"},
        BadBoardLine{"PacketZero", FourBoards("3:vanish-after=0"), "vanish-after: 0"},
        BadBoardLine{"EmptyEntry", FourBoards("3:silent,"), "empty entry"},
        BadBoardLine{"BadEntryAfterGoodOnes", FourBoards("1:silent,2:noise,4"), "\"4\""},
        BadBoardLine{"FaultsWithoutBoards", {"--board-faults", "1:silent"}, "--board-faults needs --boards"},
        BadBoardLine{
            "SwapWithoutBoards", {"--next-board-after-ms", "100"}, "--next-board-after-ms needs --boards"},
        BadBoardLine{
            "UnplugWithoutLink", {"--boards", "2", "--unplug-between"}, "--unplug-between needs --link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootsimBoardImages, TakeTheBoardsNumberBeforeTheExtension)
{
    EXPECT_EQ(bootsim::BoardImagePath("out.hex", 1), "out-1.hex");
    EXPECT_EQ(bootsim::BoardImagePath("/tmp/run.d/image.v2.hex", 12), "/tmp/run.d/image.v2-12.hex");
    EXPECT_EQ(bootsim::BoardImagePath("dir.d/image", 3), "dir.d/image-3");
}

}  // namespace
