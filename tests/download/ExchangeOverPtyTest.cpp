// The exchange over a real serial port on a pseudo-terminal, with a scripted
// bootloader on the far end: read limits, surplus and stray bytes.
#include "download/Engine.h"
#include "serial/ComPort.h"
#include "tests/support/PseudoTerminal.h"

#include "Fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace download {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeHost;
using testing::Journal;

const std::string Example = ":1001200025309C004112D81B072A6E08B33F1001EE";
const Bytes ExamplePacket{0xE3, 0x00, 0x90, 0x10, 0xE1, 0x30, 0x25, 0x00, 0x9C, 0x12, 0x41,
                          0x1B, 0xD8, 0x2A, 0x07, 0x08, 0x6E, 0x3F, 0xB3, 0x01, 0x10};
const std::vector<std::string> TimedOut{"Communication Timeout ERROR."};

class PtyExchange : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(port.OpenCom(pty.SlavePath()), serial::OpenResult::Opened); }
    void TearDown() override
    {
        if (peer.joinable())
            peer.join();
        port.CloseCom();
    }
    // The far end waits for a command of packetLength bytes, then sends reply.
    void Answer(std::size_t packetLength, Bytes reply)
    {
        peer = std::thread([this, packetLength, reply] {
            received = pty.ReadFromMaster(packetLength, 3000ms);
            if (!reply.empty())
                pty.WriteToMaster(reply);
        });
    }
    // Runs one exchange and gives its result and how long it took.
    std::pair<bool, std::chrono::milliseconds> Timed(std::uint8_t command)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool result = engine.Communication(command, Example);
        return {result, std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)};
    }

    test_support::PseudoTerminal pty;
    serial::ComPort port;
    Journal journal;
    FakeHost host{journal};
    RunFlags flags;
    Engine engine{host, port, flags};
    std::thread peer;
    Bytes received;
};

TEST_F(PtyExchange, RightReplyToTheExactPacket)
{
    Answer(ExamplePacket.size(), {RepWrite, RepOK});
    EXPECT_TRUE(engine.Communication(CmdWrite, Example));
    peer.join();
    EXPECT_EQ(received, ExamplePacket);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PtyExchange, SilenceToAWritePacketTimesOutAfter1200ms)
{
    const auto [result, took] = Timed(CmdWrite);
    EXPECT_FALSE(result);
    EXPECT_EQ(host.messages, TimedOut);
    EXPECT_GE(took, 1195ms);
    EXPECT_LT(took, 3000ms);
}

TEST_F(PtyExchange, SilenceToTheEndCommandTimesOutAfter1100ms)
{
    const auto [result, took] = Timed(CmdEnd);
    EXPECT_FALSE(result);
    EXPECT_EQ(host.messages, TimedOut);
    EXPECT_GE(took, 1095ms);
    EXPECT_LT(took, 3000ms);
}

TEST_F(PtyExchange, LoneReplyByteIsWrongAndEndsSoon)
{
    Answer(ExamplePacket.size(), {RepWrite});
    const auto [result, took] = Timed(CmdWrite);
    EXPECT_FALSE(result);
    EXPECT_TRUE(host.messages.empty());
    // The read gives up 50 ms after the lone byte, not at its 1200 ms limit.
    EXPECT_LT(took, 1000ms);
}

TEST_F(PtyExchange, SurplusBytesAfterAReplyAreNeverTheNextReply)
{
    Answer(ExamplePacket.size(), {RepWrite, RepOK, RepWrite, RepOK, RepWrite, RepOK});
    ASSERT_TRUE(engine.Communication(CmdWrite, Example));
    peer.join();
    // The exchange's closing purge has dropped them already.
    EXPECT_FALSE(pty.SlaveHasInput(100ms));
    EXPECT_FALSE(engine.Communication(CmdWrite, Example));
    EXPECT_EQ(host.messages, TimedOut);
}

TEST_F(PtyExchange, StrayBytesBeforeAnExchangeAreNeverTheReply)
{
    pty.WriteToMaster(Bytes{RepWrite, RepOK});
    ASSERT_TRUE(pty.SlaveHasInput(1000ms));
    EXPECT_FALSE(engine.Communication(CmdWrite, Example));
    EXPECT_EQ(host.messages, TimedOut);
}

}  // namespace
}  // namespace download
