// A line of boards on the simulated target as a host sees it: each board's own
// image on the one device, failed boards ended by the host's close, the swap.
#include "tools/bootsim/BoardLine.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/HostLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using bootsim::BoardLine;
using bootsim::BoardLineOptions;
using bootsim::BoardResult;
using bootsim::EndReason;
using bootsim::Options;
using bootsim_test::Bytes;
using bootsim_test::HostLine;
using bootsim_test::WritePacket;
using Clock = std::chrono::steady_clock;

// The protocol's bytes, as the host sends and expects them.
constexpr std::uint8_t Search = 0xEA;
constexpr std::uint8_t SearchAnswer = 0xEB;
constexpr std::uint8_t End = 0xED;
constexpr std::uint8_t Ok = 0xE4;
const Bytes WriteOk{0xE7, 0xE4};

// Each board gets a word of its own at an address of its own, so that a word
// left over from an earlier board shows.
std::uint16_t AddressOf(std::size_t board)
{
    return static_cast<std::uint16_t>(0x0100 + board);
}
std::uint16_t WordOf(std::size_t board)
{
    return static_cast<std::uint16_t>(0x1230 + board);
}

// A whole run of the host on one board, from the search to the end command.
void Download(HostLine& host, std::size_t board)
{
    EXPECT_EQ(host.Exchange({Search}, 1), Bytes{SearchAnswer}) << "board " << board;
    EXPECT_EQ(host.Exchange(WritePacket(AddressOf(board), {WordOf(board)}), 2), WriteOk) << "board " << board;
    EXPECT_EQ(host.Exchange({End}, 1), Bytes{Ok}) << "board " << board;
}

// The host waiting for the bootloader, as the downloader does while the operator
// presses RESET: searches until answered; when the answer came, if it did.
std::optional<Clock::time_point> SearchUntilAnswered(HostLine& host, std::chrono::milliseconds limit)
{
    const auto giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
        // Long enough for a board that answers at once on a loaded machine, so that no
        // answer comes late and stays on the line for the next exchange.
        const Bytes got = host.Exchange({Search}, 1, 200ms);
        if (got == Bytes{SearchAnswer}) {
            const auto answered = Clock::now();
            // The answer to an earlier search may still follow this one.
            std::this_thread::sleep_for(50ms);
            host.Purge();
            return answered;
        }
        EXPECT_EQ(got, Bytes{}) << "a search answered with something else";
    }
    return std::nullopt;
}

void ExpectOnlyItsOwnWord(const BoardResult& result)
{
    EXPECT_EQ(result.image.WrittenCount(), 1u) << "board " << result.board;
    EXPECT_EQ(result.image.Word(AddressOf(result.board)), WordOf(result.board)) << "board " << result.board;
}

std::optional<std::string> LinkTarget(const std::string& link)
{
    char target[256];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    if (size < 0) {
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(size));
}

// Waits until the link is there (or gone); when it was seen so.
std::optional<Clock::time_point> WaitForLink(const std::string& link, bool present,
                                             std::chrono::milliseconds limit)
{
    const auto giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
        if (LinkTarget(link).has_value() == present) {
            return Clock::now();
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// The line records the link's state just after it changes the file system, so
// a host that saw the change may ask a moment before the record follows.
bool LinkRecordedAs(const BoardLine& line, bool present)
{
    const auto giveUp = Clock::now() + 1s;
    while (line.LinkPresent() != present) {
        if (Clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(BoardLineBoards, ThreeBoardsOnOneDeviceKeepTheirImagesApart)
{
    BoardLineOptions options;
    options.boards = 3;
    std::vector<std::size_t> shownBefore;
    BoardLine* self = nullptr;
    options.onBoardEnd = [&](const BoardResult& result) {
        // Outputs made here come before the board shows as ended.
        shownBefore.push_back(self->Boards().size() + 1 == result.board ? result.board : 0);
    };
    BoardLine line(options);
    self = &line;
    const std::string device = line.SlavePath();
    line.Start();
    for (std::size_t board = 1; board <= 3; ++board) {
        EXPECT_EQ(line.CurrentBoard(), board);
        {
            HostLine host(device);
            Download(host, board);
        }
        ASSERT_TRUE(line.WaitForBoards(board, 5s)) << "board " << board;
    }
    ASSERT_TRUE(line.WaitForEnd(2s));
    EXPECT_EQ(line.SlavePath(), device);

    const auto boards = line.Boards();
    ASSERT_EQ(boards.size(), 3u);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i].board, i + 1);
        EXPECT_EQ(boards[i].reason, EndReason::EndCommand) << "board " << i + 1;
        EXPECT_EQ(boards[i].stats.packets, 1u) << "board " << i + 1;
        EXPECT_EQ(boards[i].stats.searches, 1u) << "board " << i + 1;
        ExpectOnlyItsOwnWord(boards[i]);
    }
    EXPECT_EQ(shownBefore, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(BoardLineBoards, EndCommandWaitsForTheHostsClose)
{
    BoardLineOptions options;
    options.boards = 2;
    BoardLine line(options);
    line.Start();
    auto host = std::make_unique<HostLine>(line.SlavePath());
    Download(*host, 1);
    // The host's final pulse and close still find the line up and board 1 on it.
    EXPECT_FALSE(line.WaitForBoards(1, 300ms));
    EXPECT_FALSE(host->HungUp(0ms));
    host.reset();
    ASSERT_TRUE(line.WaitForBoards(1, 3s));
    EXPECT_EQ(line.Boards().front().reason, EndReason::EndCommand);
}

// A board in the middle with a fault, the host's run on it, and how it ends.
struct MiddleBoard {
    const char* name;
    std::function<void(Options&)> fault;
    std::function<void(HostLine&)> run;  // the host gives up and closes after it
    EndReason reason;
};

const MiddleBoard MiddleBoards[] = {
    {"Silent", [](Options& o) { o.silent = true; },
     [](HostLine& host) { EXPECT_FALSE(SearchUntilAnswered(host, 300ms).has_value()); },
     EndReason::HostClosed},
    {"WrongSearchByte", [](Options& o) { o.wrongSearchByte = true; },
     [](HostLine& host) { EXPECT_EQ(host.Exchange({Search}, 1), Bytes{0xEC}); }, EndReason::HostClosed},
    {"WrongReply", [](Options& o) { o.wrongReplyTo = 1; },
     [](HostLine& host) {
         EXPECT_EQ(host.Exchange({Search}, 1), Bytes{SearchAnswer});
         EXPECT_EQ(host.Exchange(WritePacket(AddressOf(2), {WordOf(2)}), 2), (Bytes{0xE4, 0xE7}));
     },
     EndReason::HostClosed},
    // The answer due after the host left must not reach the next board's host.
    {"LateReply", [](Options& o) { o.lateReplyTo = 1; },
     [](HostLine& host) {
         EXPECT_EQ(host.Exchange({Search}, 1), Bytes{SearchAnswer});
         EXPECT_EQ(host.Exchange(WritePacket(AddressOf(2), {WordOf(2)}), 2, 1200ms), Bytes{});
     },
     EndReason::HostClosed},
    // The end command was sent: the board ends as with an answered one.
    {"NoEndReply", [](Options& o) { o.noEndReply = true; },
     [](HostLine& host) {
         EXPECT_EQ(host.Exchange({Search}, 1), Bytes{SearchAnswer});
         EXPECT_EQ(host.Exchange({End}, 1, 300ms), Bytes{});
     },
     EndReason::EndCommand},
};

void PrintTo(const MiddleBoard& c, std::ostream* os)
{
    *os << c.name;
}

class BoardLineFaults : public ::testing::TestWithParam<MiddleBoard> {};

TEST_P(BoardLineFaults, EndTheBoardAndTheNextIsServedOnTheSameDevice)
{
    BoardLineOptions options;
    options.boards = 3;
    GetParam().fault(options.boardOptions[2]);
    BoardLine line(options);
    const std::string device = line.SlavePath();
    line.Start();
    {
        HostLine host(device);
        Download(host, 1);
    }
    ASSERT_TRUE(line.WaitForBoards(1, 5s));
    {
        HostLine host(device);
        GetParam().run(host);
    }
    ASSERT_TRUE(line.WaitForBoards(2, 5s));
    {
        HostLine host(device);
        Download(host, 3);
    }
    ASSERT_TRUE(line.WaitForEnd(5s));

    const auto boards = line.Boards();
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].reason, EndReason::EndCommand);
    EXPECT_EQ(boards[1].reason, GetParam().reason);
    EXPECT_EQ(boards[2].reason, EndReason::EndCommand);
    ExpectOnlyItsOwnWord(boards[2]);
    EXPECT_EQ(boards[2].stats.searches, 1u);
    EXPECT_EQ(boards[2].stats.strayReceived, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, BoardLineFaults, ::testing::ValuesIn(MiddleBoards),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardLineFaults, VanishedBoardHangsUpAndTheNextComesOnANewDeviceTheLinkFollows)
{
    test_support::TempFolder folder("boardline");
    const std::string link = folder.File("link");
    BoardLineOptions options;
    options.boards = 2;
    options.link = link;
    options.boardOptions[1].vanishAfter = 1;
    BoardLine line(options);
    const std::string first = line.SlavePath();
    EXPECT_EQ(LinkTarget(link), first);
    line.Start();
    HostLine host(link);
    EXPECT_EQ(host.Exchange({Search}, 1), Bytes{SearchAnswer});
    EXPECT_EQ(host.Exchange(WritePacket(AddressOf(1), {WordOf(1)}), 2), WriteOk);
    EXPECT_TRUE(host.HungUp(2s));
    ASSERT_TRUE(line.WaitForBoards(1, 3s));
    EXPECT_EQ(line.Boards().front().reason, EndReason::Vanished);

    // The first host still holds the dead device, so the new one has another name.
    const std::string second = line.SlavePath();
    EXPECT_NE(second, first);
    EXPECT_EQ(LinkTarget(link), second);
    {
        HostLine next(link);
        Download(next, 2);
    }
    ASSERT_TRUE(line.WaitForEnd(5s));
    const auto boards = line.Boards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[1].reason, EndReason::EndCommand);
    ExpectOnlyItsOwnWord(boards[1]);
}

constexpr auto Swap = 500ms;
// The line may see the host's close a moment before the host reads its clock
// after closing.
constexpr auto SwapEarly = 5ms;
// Past the swap the next board answers within this: the host's search every
// 50 ms and a loaded machine.
constexpr auto SwapSlack = 1000ms;

TEST(BoardLineSwap, NextBoardAnswersOnlyAfterTheSwapAndTakesNothingSentMeanwhile)
{
    BoardLineOptions options;
    options.boards = 2;
    options.nextBoardAfter = Swap;
    BoardLine line(options);
    line.Start();
    {
        HostLine host(line.SlavePath());
        Download(host, 1);
    }
    const auto closed = Clock::now();
    // The host starts on the next board at once and searches until it answers.
    {
        HostLine host(line.SlavePath());
        const auto answered = SearchUntilAnswered(host, Swap + SwapSlack + 1s);
        ASSERT_TRUE(answered.has_value());
        EXPECT_GE(*answered - closed, Swap - SwapEarly);
        EXPECT_LT(*answered - closed, Swap + SwapSlack);
        EXPECT_EQ(host.Exchange(WritePacket(AddressOf(2), {WordOf(2)}), 2), WriteOk);
        EXPECT_EQ(host.Exchange({End}, 1), Bytes{Ok});
    }
    ASSERT_TRUE(line.WaitForEnd(5s));
    const auto boards = line.Boards();
    ASSERT_EQ(boards.size(), 2u);
    // The searches of the swap met no board.
    EXPECT_EQ(boards[1].stats.searches, 1u);
    ExpectOnlyItsOwnWord(boards[1]);
}

TEST(BoardLineSwap, UnpluggedLinkGoesAwayWithTheBoardAndComesBackAfterTheSwap)
{
    test_support::TempFolder folder("boardline");
    const std::string link = folder.File("link");
    BoardLineOptions options;
    options.boards = 2;
    options.nextBoardAfter = Swap;
    options.link = link;
    options.unplugBetween = true;
    BoardLine line(options);
    EXPECT_TRUE(line.LinkPresent());
    EXPECT_EQ(LinkTarget(link), line.SlavePath());
    line.Start();
    {
        HostLine host(link);
        Download(host, 1);
        // The board is still on the line until the host closes.
        EXPECT_EQ(LinkTarget(link), line.SlavePath());
    }
    const auto closed = Clock::now();
    ASSERT_TRUE(WaitForLink(link, false, 3s).has_value()) << "the link stayed";
    EXPECT_TRUE(LinkRecordedAs(line, false));
    const auto back = WaitForLink(link, true, Swap + SwapSlack + 1s);
    ASSERT_TRUE(back.has_value()) << "the link never came back";
    EXPECT_GE(*back - closed, Swap - SwapEarly);
    EXPECT_LT(*back - closed, Swap + SwapSlack);
    EXPECT_TRUE(LinkRecordedAs(line, true));
    {
        HostLine host(link);
        Download(host, 2);
    }
    ASSERT_TRUE(line.WaitForEnd(5s));
    ASSERT_EQ(line.Boards().size(), 2u);
    ExpectOnlyItsOwnWord(line.Boards()[1]);
    EXPECT_FALSE(LinkTarget(link).has_value()) << "the last board left the link behind";
}

TEST(BoardLineLifecycle, StopDuringTheSwapEndsTheAwaitedBoard)
{
    BoardLineOptions options;
    options.boards = 3;
    options.nextBoardAfter = 10s;
    BoardLine line(options);
    line.Start();
    {
        HostLine host(line.SlavePath());
        Download(host, 1);
    }
    ASSERT_TRUE(line.WaitForBoards(1, 3s));
    EXPECT_EQ(line.CurrentBoard(), 2u);
    line.Stop();
    EXPECT_TRUE(line.WaitForEnd(0ms));
    EXPECT_FALSE(line.WaitForBoards(3, 0ms));
    const auto boards = line.Boards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[1].reason, EndReason::Stopped);
    EXPECT_EQ(boards[1].image.WrittenCount(), 0u);
}

TEST(BoardLineLifecycle, UnplugWithoutALinkIsRefused)
{
    BoardLineOptions options;
    options.unplugBetween = true;
    EXPECT_THROW(BoardLine{options}, std::invalid_argument);
}

}  // namespace
