// The simulated target as a host sees it over the pseudo-terminal: replies,
// stored words, refused packets, framing of split and noisy input, and faults.
#include "tools/bootsim/Simulator.h"
#include "tests/tools/HostLine.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bootsim::EndReason;
using bootsim::Options;
using bootsim::Simulator;
using bootsim_test::Bytes;
using bootsim_test::HostLine;
using bootsim_test::WritePacket;

// The protocol's bytes, as the host sends and expects them.
constexpr std::uint8_t Search = 0xEA;
constexpr std::uint8_t SearchAnswer = 0xEB;
constexpr std::uint8_t End = 0xED;
constexpr std::uint8_t Ok = 0xE4;
const Bytes WriteOk{0xE7, 0xE4};
const Bytes Refused{0xE7, 0xEE};

// The 16-byte record at byte address 0x0120 as its write packet.
const Bytes RecordPacket{0xE3, 0x00, 0x90, 0x10, 0xE1, 0x30, 0x25, 0x00, 0x9C, 0x12, 0x41,
                         0x1B, 0xD8, 0x2A, 0x07, 0x08, 0x6E, 0x3F, 0xB3, 0x01, 0x10};
const std::vector<std::uint16_t> RecordWords{0x3025, 0x009C, 0x1241, 0x1BD8, 0x2A07, 0x086E, 0x3FB3, 0x0110};

// A started simulator and a host on its line.
struct Session {
    explicit Session(Options options = {}) : sim(std::move(options)), host(sim.SlavePath()) { sim.Start(); }
    void Begin() { ASSERT_EQ(host.Exchange({Search}, 1), Bytes{SearchAnswer}); }

    Simulator sim;
    HostLine host;
};

bool Contains(const std::vector<std::string>& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

TEST(SimulatorConversation, SearchWriteEndStoresTheWordsAndEndsTheSession)
{
    const std::string logPath = ::testing::TempDir() + "bootsim_conversation.log";
    Options options;
    options.logPath = logPath;
    Session s(options);

    EXPECT_EQ(s.host.Exchange({Search}, 1), Bytes{SearchAnswer});
    EXPECT_EQ(s.host.Exchange(RecordPacket, 2), WriteOk);
    EXPECT_EQ(s.host.Exchange(WritePacket(0x1FFF, {0x3FFF}), 2), WriteOk);
    EXPECT_EQ(s.host.Exchange({End}, 1), Bytes{Ok});
    ASSERT_TRUE(s.sim.WaitForEnd(2s));

    EXPECT_EQ(s.sim.Reason(), EndReason::EndCommand);
    const auto image = s.sim.Image();
    for (std::size_t i = 0; i < RecordWords.size(); ++i) {
        EXPECT_EQ(image.Word(0x90 + i), RecordWords[i]) << "word " << i;
    }
    EXPECT_EQ(image.Word(0x1FFF), 0x3FFF);
    EXPECT_EQ(image.WrittenCount(), 9u);
    EXPECT_FALSE(image.Word(0x8F).has_value());
    const auto stats = s.sim.Stats();
    EXPECT_EQ(stats.packets, 2u);
    EXPECT_EQ(stats.words, 9u);
    EXPECT_EQ(stats.errors, 0u);

    const std::vector<std::string> expected{"search -> EB", "write 0x0090 16 bytes -> E7 E4",
                                            "write 0x1FFF 2 bytes -> E7 E4", "end -> E4"};
    EXPECT_EQ(s.sim.Log(), expected);
    std::ifstream file(logPath);
    std::vector<std::string> fileLines;
    for (std::string line; std::getline(file, line);) {
        fileLines.push_back(line);
    }
    EXPECT_EQ(fileLines, expected);
}

TEST(SimulatorConversation, CommandsBeforeTheSearchAnswerGoUnnoticed)
{
    Session s;
    EXPECT_EQ(s.host.Exchange(RecordPacket, 2, 200ms), Bytes{});
    EXPECT_EQ(s.host.Exchange({End}, 1, 200ms), Bytes{});
    s.Begin();
    EXPECT_EQ(s.sim.Image().WrittenCount(), 0u);
    EXPECT_EQ(s.sim.Stats().packets, 0u);
    EXPECT_TRUE(Contains(s.sim.Log(), "noise 21 bytes"));
    EXPECT_TRUE(Contains(s.sim.Log(), "noise 1 bytes"));
    EXPECT_EQ(s.sim.Reason(), EndReason::Running);
}

TEST(SimulatorConversation, EveryByteValuePassesTheLineUnchanged)
{
    // Line-editing and flow-control characters in both directions: carriage
    // return, line feed, XON, XOFF, interrupt, end of file, delete, NUL, 0xFF.
    const std::vector<std::uint8_t> values{0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04,
                                           0x1A, 0x7F, 0x00, 0xFF, 0x1C, 0x15};
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        words.push_back(static_cast<std::uint16_t>((values[i] & 0x3F) << 8 | values[i + 1]));
        words.push_back(static_cast<std::uint16_t>(values[i + 1] & 0x3F) << 8 | values[i]);
    }
    Session s;
    s.Begin();
    EXPECT_EQ(s.host.Exchange(WritePacket(0x0400, words), 2), WriteOk);
    const auto image = s.sim.Image();
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(image.Word(0x0400 + i), words[i]) << "word " << i;
    }
}

struct PacketCase {
    const char* name;
    Bytes packet;
    bool good;
    std::size_t storedWords;
};

Bytes WithByte(Bytes packet, std::size_t at, std::uint8_t value)
{
    packet.at(at) = value;
    return packet;
}

Bytes OddPacket(bool padInSum)
{
    // Three data bytes: one word 0x1234 and a pad byte 0x77.
    const std::uint8_t sum = static_cast<std::uint8_t>(0x12 + 0x34 + (padInSum ? 0x77 : 0));
    return {0xE3, 0x00, 0x10, 0x03, sum, 0x12, 0x34, 0x77};
}

Bytes LongPacket()
{
    std::vector<std::uint16_t> words(19, 0x0001);
    return WritePacket(0x0000, words);
}

void PrintTo(const PacketCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatorPackets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(SimulatorPackets, AreJudgedAndOnlyGoodOnesStored)
{
    const PacketCase& c = GetParam();
    Session s;
    s.Begin();
    EXPECT_EQ(s.host.Exchange(c.packet, 2), c.good ? WriteOk : Refused);
    const auto stats = s.sim.Stats();
    EXPECT_EQ(stats.errors, c.good ? 0u : 1u);
    EXPECT_EQ(s.sim.Image().WrittenCount(), c.storedWords);
    // The stream stays in step: the next packet is framed and answered normally.
    EXPECT_EQ(s.host.Exchange(WritePacket(0x0200, {0x0ABC}), 2), WriteOk);
    EXPECT_EQ(s.sim.Image().Word(0x0200), 0x0ABC);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimulatorPackets,
    ::testing::Values(PacketCase{"RecordPacket", RecordPacket, true, 8},
                      PacketCase{"LastWord", WritePacket(0x1FFF, {0x3FFF}), true, 1},
                      PacketCase{"EmptyPacket", WritePacket(0x0100, {}), true, 0},
                      PacketCase{"OddCountPadNotSummed", OddPacket(false), true, 1},
                      PacketCase{"OddCountPadSummed", OddPacket(true), false, 0},
                      PacketCase{"WrongChecksum", WithByte(RecordPacket, 4, 0xE2), false, 0},
                      PacketCase{"NegatedChecksum", WithByte(RecordPacket, 4, 0x1F), false, 0},
                      PacketCase{"WordChangedInTransit", WithByte(RecordPacket, 6, 0x26), false, 0},
                      PacketCase{"AddressPastFlash", WritePacket(0x2000, {0x0001}), false, 0},
                      PacketCase{"PacketReachingPastFlash", WritePacket(0x1FFC, {1, 2, 3, 4, 5, 6, 7, 8}),
                                 false, 0},
                      PacketCase{"AddressHighByteTooLarge", WritePacket(0x7FFF, {0x0001}), false, 0},
                      PacketCase{"WordAbove14Bits", WritePacket(0x0010, {0x0001, 0x4000}), false, 0},
                      PacketCase{"MoreThan36DataBytes", LongPacket(), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorFraming, TruncatedPacketIsRefusedAfterTheGapAndNotStored)
{
    Options options;
    options.packetGap = 60ms;
    Session s(options);
    s.Begin();
    const Bytes head(RecordPacket.begin(), RecordPacket.begin() + 12);
    EXPECT_EQ(s.host.Exchange(head, 2), Refused);
    EXPECT_EQ(s.sim.Image().WrittenCount(), 0u);
    EXPECT_EQ(s.sim.Stats().errors, 1u);
    EXPECT_TRUE(Contains(s.sim.Log(), "write 0x0090 16 bytes -> E7 EE (truncated after 12 of 21 bytes)"));
    EXPECT_EQ(s.host.Exchange(RecordPacket, 2), WriteOk);
}

TEST(SimulatorFraming, PacketSplitAcrossWritesIsOnePacket)
{
    Session s;
    s.Begin();
    for (std::size_t at = 0; at < RecordPacket.size(); at += 4) {
        const auto end = RecordPacket.begin() + std::min(at + 4, RecordPacket.size());
        s.host.Send(Bytes(RecordPacket.begin() + at, end));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(s.host.Read(2, 1500ms), WriteOk);
    EXPECT_EQ(s.sim.Image().WrittenCount(), 8u);
}

TEST(SimulatorFraming, StrayBytesAroundPacketsAreIgnoredAndLogged)
{
    Session s;
    s.Begin();
    Bytes burst{0x00, 0x55, 0xFF};
    burst.insert(burst.end(), RecordPacket.begin(), RecordPacket.end());
    burst.push_back(0x42);
    const Bytes second = WritePacket(0x0300, {0x0123});
    burst.insert(burst.end(), second.begin(), second.end());
    EXPECT_EQ(s.host.Exchange(burst, 4), (Bytes{0xE7, 0xE4, 0xE7, 0xE4}));
    EXPECT_EQ(s.host.Exchange({End}, 1), Bytes{Ok});
    ASSERT_TRUE(s.sim.WaitForEnd(2s));
    EXPECT_EQ(s.sim.Image().WrittenCount(), 9u);
    const auto log = s.sim.Log();
    EXPECT_TRUE(Contains(log, "noise 3 bytes"));
    EXPECT_TRUE(Contains(log, "noise 1 bytes"));
    EXPECT_EQ(s.sim.Stats().strayReceived, 4u);
}

// One fault option and what a host sees of it.
struct FaultCase {
    const char* name;
    std::function<void(Options&)> set;
    std::function<void(Session&)> check;
};

void TwoPackets(Session& s, const Bytes& firstReply, const Bytes& secondReply)
{
    s.Begin();
    EXPECT_EQ(s.host.Exchange(RecordPacket, 2, 300ms), firstReply);
    s.host.Purge();
    EXPECT_EQ(s.host.Exchange(WritePacket(0x0200, {0x0001}), 2, 300ms), secondReply);
}

const FaultCase FaultCases[] = {
    {"Silent", [](Options& o) { o.silent = true; },
     [](Session& s) {
         EXPECT_EQ(s.host.Exchange({Search}, 1, 150ms), Bytes{});
         EXPECT_EQ(s.host.Exchange({Search}, 1, 150ms), Bytes{});
         EXPECT_EQ(s.host.Exchange(RecordPacket, 2, 150ms), Bytes{});
     }},
    {"WrongSearchByte", [](Options& o) { o.wrongSearchByte = true; },
     [](Session& s) {
         EXPECT_EQ(s.host.Exchange({Search}, 1), Bytes{0xEC});
         EXPECT_EQ(s.host.Exchange({Search}, 1), Bytes{0xEC});
         EXPECT_EQ(s.host.Exchange(RecordPacket, 2, 200ms), Bytes{});
         EXPECT_EQ(s.sim.Image().WrittenCount(), 0u);
     }},
    {"AnswerAfterSearches", [](Options& o) { o.answerAfterSearches = 3; },
     [](Session& s) {
         for (int i = 0; i < 3; ++i) {
             EXPECT_EQ(s.host.Exchange({Search}, 1, 101ms), Bytes{}) << "search " << i;
         }
         EXPECT_EQ(s.host.Exchange({Search}, 1), Bytes{SearchAnswer});
         EXPECT_EQ(s.sim.Stats().searches, 4u);
     }},
    {"AnswerAfterMs", [](Options& o) { o.answerAfter = 400ms; },
     [](Session& s) {
         EXPECT_EQ(s.host.Exchange({Search}, 1, 101ms), Bytes{});
         std::this_thread::sleep_for(450ms);
         EXPECT_EQ(s.host.Exchange({Search}, 1), Bytes{SearchAnswer});
     }},
    {"WrongReplyTo", [](Options& o) { o.wrongReplyTo = 2; },
     [](Session& s) {
         TwoPackets(s, WriteOk, Bytes{0xE4, 0xE7});
     }},
    {"ShortReplyTo", [](Options& o) { o.shortReplyTo = 1; },
     [](Session& s) { TwoPackets(s, Bytes{0xE7}, WriteOk); }},
    {"ExtraBytes", [](Options& o) { o.extraBytes = true; },
     [](Session& s) {
         EXPECT_EQ(s.host.Exchange({Search}, 4), (Bytes{0xEB, 0xE4, 0xE7, 0x00}));
         EXPECT_EQ(s.host.Exchange(RecordPacket, 5), (Bytes{0xE7, 0xE4, 0xE4, 0xE7, 0x00}));
     }},
    {"Noise", [](Options& o) { o.noise = true; },
     [](Session& s) {
         EXPECT_EQ(s.host.Exchange({Search}, 1), Bytes{SearchAnswer});
         EXPECT_EQ(s.host.Read(3, 1000ms), (Bytes{0x55, 0xE4, 0xE7}));
         EXPECT_EQ(s.host.Exchange(RecordPacket, 2), WriteOk);
         EXPECT_EQ(s.host.Read(3, 1000ms), (Bytes{0x55, 0xE4, 0xE7}));
         EXPECT_EQ(s.sim.Image().WrittenCount(), 8u);
     }},
    {"NoiseWaitsWhileTheHostGoesOn",
     [](Options& o) {
         o.noise = true;
         // Long enough that even a host on a loaded machine goes on before it.
         o.noisePause = 1000ms;
     },
     [](Session& s) {
         // The host sends its next command at once: no noise may reach it first.
         EXPECT_EQ(s.host.Exchange({Search}, 1), Bytes{SearchAnswer});
         EXPECT_EQ(s.host.Exchange(RecordPacket, 2), WriteOk);
         EXPECT_EQ(s.host.Read(1, 100ms), Bytes{});
         EXPECT_EQ(s.host.Read(3, 3000ms), (Bytes{0x55, 0xE4, 0xE7}));
         // The count follows the write that the host has just read.
         const auto deadline = std::chrono::steady_clock::now() + 1s;
         while (s.sim.Stats().noiseSent < 3u && std::chrono::steady_clock::now() < deadline)
             std::this_thread::sleep_for(1ms);
         EXPECT_EQ(s.sim.Stats().noiseSent, 3u);
     }},
    {"VanishAfter", [](Options& o) { o.vanishAfter = 1; },
     [](Session& s) {
         s.Begin();
         EXPECT_EQ(s.host.Exchange(RecordPacket, 2), WriteOk);
         EXPECT_TRUE(s.host.HungUp(1000ms));
         ASSERT_TRUE(s.sim.WaitForEnd(2s));
         EXPECT_EQ(s.sim.Reason(), EndReason::Vanished);
     }},
    {"NoEndReply", [](Options& o) { o.noEndReply = true; },
     [](Session& s) {
         s.Begin();
         EXPECT_EQ(s.host.Exchange({End}, 1, 300ms), Bytes{});
         ASSERT_TRUE(s.sim.WaitForEnd(3s));
         EXPECT_EQ(s.sim.Reason(), EndReason::EndCommand);
     }},
    {"SessionLimit", [](Options& o) { o.sessionLimit = 200ms; },
     [](Session& s) {
         s.Begin();
         ASSERT_TRUE(s.sim.WaitForEnd(3s));
         EXPECT_EQ(s.sim.Reason(), EndReason::TimedOut);
         EXPECT_EQ(s.sim.Log().back(), "timed out");
     }},
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class SimulatorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimulatorFaults, DoWhatTheySay)
{
    Options options;
    GetParam().set(options);
    Session s(options);
    GetParam().check(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorFaults, ::testing::ValuesIn(FaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorFaults, LateReplyComesAfterTheHostsLimitAndStillStores)
{
    Options options;
    options.lateReplyTo = 1;
    Session s(options);
    s.Begin();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.host.Exchange(RecordPacket, 2, 1200ms), Bytes{});
    EXPECT_EQ(s.host.Read(2, 2000ms), WriteOk);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1300ms);
    EXPECT_EQ(s.sim.Image().WrittenCount(), 8u);
}

TEST(SimulatorTiming, PacedLineAndFlashTimeDelayTheReply)
{
    Options options;
    options.paced = true;
    options.flashTimePerWord = 5ms;
    Session s(options);
    s.Begin();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.host.Exchange(RecordPacket, 2, 3000ms), WriteOk);
    // 21 bytes in and 2 out at 0.52 ms each, and 8 words of flash at 5 ms.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 23 * 520us + 40ms);
    EXPECT_LT(took, 2000ms);
}

TEST(SimulatorTiming, PacedAnswerReachesTheHostInOnePiece)
{
    // A UART sends an answer's two bytes back to back. A simulator that wrote them one
    // at a time could be held up between the two, on a loaded machine, for longer than
    // the host's 50 ms gap, and the host would take the first byte for the whole answer.
    Options options;
    options.paced = true;
    Session s(options);
    s.Begin();
    for (int packet = 1; packet <= 20; ++packet) {
        s.host.Send(RecordPacket);
        EXPECT_EQ(s.host.FirstArrival(2000ms), WriteOk) << "packet " << packet;
    }
}

TEST(SimulatorLifecycle, StopEndsAWaitingSession)
{
    Simulator sim;
    sim.Start();
    EXPECT_FALSE(sim.WaitForEnd(50ms));
    sim.Stop();
    EXPECT_TRUE(sim.WaitForEnd(0ms));
    EXPECT_EQ(sim.Reason(), EndReason::Stopped);
}

TEST(SimulatorLifecycle, AfterTheEndTheLineStaysUpUntilTheHostCloses)
{
    Simulator sim;
    sim.Start();
    auto host = std::make_unique<HostLine>(sim.SlavePath());
    EXPECT_EQ(host->Exchange({Search}, 1), Bytes{SearchAnswer});
    EXPECT_EQ(host->Exchange({End}, 1), Bytes{Ok});
    ASSERT_TRUE(sim.WaitForEnd(2s));
    EXPECT_FALSE(sim.WaitHostClosed(100ms));
    EXPECT_FALSE(host->HungUp(0ms));
    host.reset();
    EXPECT_TRUE(sim.WaitHostClosed(2s));
}

TEST(SimulatorLifecycle, HostMayCloseAndReopenTheLineBetweenRuns)
{
    Simulator sim;
    sim.Start();
    {
        HostLine first(sim.SlavePath());
        EXPECT_EQ(first.Exchange({Search}, 1), Bytes{SearchAnswer});
    }
    HostLine second(sim.SlavePath());
    EXPECT_EQ(second.Exchange(RecordPacket, 2), WriteOk);
    EXPECT_EQ(sim.Reason(), EndReason::Running);
}

}  // namespace
