// Bytes through the port over a pseudo-terminal: the read limits of both profiles,
// the write limit, every byte value both ways, purging, and a vanished far end.
#include "serial/ComPort.h"
#include "tests/serial/FaultyPlatform.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace serial_test {
namespace {

using namespace std::chrono_literals;
using serial::CommTimeouts;
using serial::ComPort;
using serial::OpenResult;
using std::chrono::milliseconds;
using test_support::PseudoTerminal;
using Clock = std::chrono::steady_clock;

milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class OpenedPort : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(port_.OpenCom(pty_.SlavePath()), OpenResult::Opened); }

    PseudoTerminal pty_;
    FaultyPlatform platform_;
    ComPort port_{platform_};
};

// The far end sends its bytes after a delay while the read waits.
struct ReadLimit {
    const char* name;
    CommTimeouts profile;
    std::size_t asked;
    std::vector<std::uint8_t> sent;
    milliseconds sentAfter;
    std::size_t received;
    milliseconds atLeast;  // the limit the read must wait out
    milliseconds atMost;   // generous: the machine is shared
};

void PrintTo(const ReadLimit& c, std::ostream* os)
{
    *os << c.name;
}

class ReadLimitTest : public OpenedPort, public testing::WithParamInterface<ReadLimit> {};

TEST_P(ReadLimitTest, EndsAtItsLimit)
{
    const ReadLimit& row = GetParam();
    port_.SelectTimeouts(row.profile);
    std::vector<std::uint8_t> buffer(row.asked + 1, 0xEE);

    const auto start = Clock::now();
    std::thread farEnd([&] {
        std::this_thread::sleep_until(start + row.sentAfter);
        pty_.WriteToMaster(row.sent);
    });
    const std::size_t got = port_.ReadCom(std::span(buffer).first(row.asked));
    const milliseconds elapsed = Since(start);
    farEnd.join();

    EXPECT_EQ(got, row.received);
    EXPECT_GE(elapsed, row.atLeast);
    EXPECT_LE(elapsed, row.atMost);
    for (std::size_t i = 0; i < row.received; ++i)
        EXPECT_EQ(buffer[i], row.sent[i]);
    for (std::size_t i = row.received; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " beyond the count changed";
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ReadLimitTest,
    testing::Values(
        ReadLimit{"SearchSilentByte", serial::SearchTimeouts, 1, {}, 0ms, 0, 101ms, 500ms},
        ReadLimit{"LinkSilentByte", serial::LinkTimeouts, 1, {}, 0ms, 0, 1100ms, 1700ms},
        ReadLimit{
            "LinkPairEndsAnIntervalAfterOneByte", serial::LinkTimeouts, 2, {0x4B}, 100ms, 1, 150ms, 600ms},
        ReadLimit{
            "SearchPairWaitsItsTotalAfterOneByte", serial::SearchTimeouts, 2, {0x4B}, 20ms, 1, 102ms, 500ms},
        ReadLimit{"LinkPairReturnsWhenFull", serial::LinkTimeouts, 2, {0x4B, 0x4F}, 10ms, 2, 10ms, 600ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenedPort, EveryByteValuePassesBothWays)
{
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);

    port_.WriteCom(all);
    EXPECT_EQ(pty_.ReadFromMaster(all.size() + 1, 1000ms), all);

    pty_.WriteToMaster(all);
    std::vector<std::uint8_t> received(all.size());
    EXPECT_EQ(port_.ReadCom(received), all.size());
    EXPECT_EQ(received, all);
}

TEST_F(OpenedPort, BytesLeftAfterAReadStayUntilThePurge)
{
    port_.SelectTimeouts(serial::SearchTimeouts);
    pty_.WriteToMaster(std::vector<std::uint8_t>{'A', 'B', 'C'});
    std::uint8_t byte = 0;
    ASSERT_EQ(port_.ReadCom(std::span(&byte, 1)), 1u);
    EXPECT_EQ(byte, 'A');
    ASSERT_EQ(port_.ReadCom(std::span(&byte, 1)), 1u);
    EXPECT_EQ(byte, 'B');

    EXPECT_TRUE(port_.PurgeCom());
    EXPECT_FALSE(pty_.SlaveHasInput(0ms));
    EXPECT_EQ(port_.ReadCom(std::span(&byte, 1)), 0u);

    pty_.WriteToMaster(std::vector<std::uint8_t>{'D'});
    ASSERT_EQ(port_.ReadCom(std::span(&byte, 1)), 1u);
    EXPECT_EQ(byte, 'D');
}

// A reader held up past the 50 ms after a byte, on a loaded machine, must still take
// the byte that came meanwhile: the limits are the line's, as a driver that keeps them
// itself does, not this process's.
TEST_F(OpenedPort, AReadHeldUpPastItsGapTakesTheByteThatCameMeanwhile)
{
    port_.SelectTimeouts(serial::LinkTimeouts);
    pty_.WriteToMaster(std::vector<std::uint8_t>{0xE7});
    ASSERT_TRUE(pty_.SlaveHasInput(1000ms));
    bool arrived = false;
    platform_.HoldUpAfterRead(60ms, [&] {
        pty_.WriteToMaster(std::vector<std::uint8_t>{0xE4});
        arrived = pty_.SlaveHasInput(1000ms);
    });

    std::vector<std::uint8_t> reply(2);
    EXPECT_EQ(port_.ReadCom(reply), 2u);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0xE7, 0xE4}));
}

TEST_F(OpenedPort, WriteGivesUpAfterItsLimitKeptAcrossProfiles)
{
    // Fill the line towards the far end, which never reads.
    const int flags = fcntl(pty_.Slave(), F_GETFL);
    ASSERT_EQ(fcntl(pty_.Slave(), F_SETFL, flags | O_NONBLOCK), 0);
    const std::vector<std::uint8_t> chunk(4096, 0x55);
    // The pseudo-terminal moves bytes on to the master's side a moment later: fill
    // until no room comes back.
    pollfd room{pty_.Slave(), POLLOUT, 0};
    do {
        while (write(pty_.Slave(), chunk.data(), chunk.size()) > 0) {}
        ASSERT_EQ(errno, EAGAIN);
    } while (poll(&room, 1, 300) > 0);

    // A profile whose write fields would allow no wait at all: only the read fields count.
    port_.SelectTimeouts(CommTimeouts{0ms, 1ms, 100ms, 0ms, 0ms});
    const std::vector<std::uint8_t> packet(5, 0x0F);
    const auto start = Clock::now();
    port_.WriteCom(packet);
    const milliseconds elapsed = Since(start);
    EXPECT_GE(elapsed, 20ms * 5 + 1000ms);
    EXPECT_LE(elapsed, 1700ms);
    EXPECT_LE(platform_.Count(Call::Poll), 40) << "waited by spinning";
}

TEST_F(OpenedPort, VanishedFarEndReadsNothingAfterEachLimitWithoutSpinning)
{
    port_.SelectTimeouts(serial::SearchTimeouts);
    EXPECT_FALSE(port_.DeviceGone());
    pty_.CloseMaster();
    platform_.ClearRecord();

    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint8_t byte = 0x77;
        const auto start = Clock::now();
        EXPECT_EQ(port_.ReadCom(std::span(&byte, 1)), 0u);
        const milliseconds elapsed = Since(start);
        EXPECT_GE(elapsed, 101ms);
        EXPECT_LE(elapsed, 600ms);
        EXPECT_EQ(byte, 0x77);
    }
    EXPECT_LE(platform_.Count(Call::Poll) + platform_.Count(Call::Read), 30) << "spun on the hangup";
    EXPECT_TRUE(port_.DeviceGone()) << "the hang-up is told";

    const std::uint8_t packet[3] = {0x0F, 0x01, 0x02};
    port_.WriteCom(packet);  // fails at once: nothing to wait for, nothing to crash
    port_.PurgeCom();
    port_.CloseCom();
    EXPECT_EQ(platform_.OpenDescriptors(), 0);
}

// One platform call of a read goes wrong while a byte waits on the line.
struct ReadFault {
    const char* name;
    Call call;
    int error;
    std::size_t received;  // 1: the read carried on; 0: it gave up
};

void PrintTo(const ReadFault& c, std::ostream* os)
{
    *os << c.name;
}

class ReadFaultTest : public OpenedPort, public testing::WithParamInterface<ReadFault> {};

TEST_P(ReadFaultTest, RetriesInterruptionsAndWaitsOutFailures)
{
    const ReadFault& row = GetParam();
    port_.SelectTimeouts(serial::SearchTimeouts);
    pty_.WriteToMaster(std::vector<std::uint8_t>{'X'});
    ASSERT_TRUE(pty_.SlaveHasInput(1000ms));
    platform_.FailOn(row.call, row.error);

    std::uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port_.ReadCom(std::span(&byte, 1)), row.received);
    if (row.received == 1)
        EXPECT_EQ(byte, 'X');
    else
        EXPECT_GE(Since(start), 101ms) << "a failed read must not return early";
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadFaultTest,
                         testing::Values(ReadFault{"PollInterrupted", Call::Poll, EINTR, 1},
                                         ReadFault{"ReadInterrupted", Call::Read, EINTR, 1},
                                         ReadFault{"ReadWouldBlock", Call::Read, EAGAIN, 1},
                                         ReadFault{"ReadFails", Call::Read, EIO, 0},
                                         ReadFault{"PollFails", Call::Poll, ENOMEM, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenedPort, InterruptedWriteStillSendsEveryByte)
{
    platform_.FailOn(Call::Write, EINTR);
    const std::vector<std::uint8_t> packet{0x0F, 0x00, 0x10, 0x02, 0xAA, 0x55};
    port_.WriteCom(packet);
    EXPECT_EQ(pty_.ReadFromMaster(packet.size() + 1, 500ms), packet);
}

}  // namespace
}  // namespace serial_test
