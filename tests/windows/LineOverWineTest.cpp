// The Windows port over Wine's serial driver on COM1, a pseudo-terminal whose far end
// (win_line_peer) answers each byte with its complement: read limits, bytes, purge.
#include "serial/ComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace windows_test {
namespace {

using namespace std::chrono_literals;
using serial::CommTimeouts;
using serial::ComPort;
using serial::OpenResult;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* LinePort = "COM1";

Bytes Complement(const Bytes& bytes)
{
    Bytes answer;
    for (std::uint8_t b : bytes)
        answer.push_back(static_cast<std::uint8_t>(~b));
    return answer;
}

class PortOnCom1 : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(port_.OpenCom(LinePort), OpenResult::Opened) << port_.OpenFailureDetail();
    }

    ComPort port_;
};

// The bytes written first come back complemented while the read waits.
struct ReadLimit {
    const char* name;
    CommTimeouts profile;
    Bytes written;
    std::size_t asked;
    std::size_t received;
    milliseconds atLeast;  // the limit the read must wait out
    milliseconds atMost;   // generous: the machine is shared
};

void PrintTo(const ReadLimit& c, std::ostream* os)
{
    *os << c.name;
}

class ReadLimitTest : public PortOnCom1, public testing::WithParamInterface<ReadLimit> {};

TEST_P(ReadLimitTest, EndsAtItsLimit)
{
    const ReadLimit& row = GetParam();
    port_.SelectTimeouts(row.profile);
    Bytes buffer(row.asked + 1, 0xEE);

    const auto start = Clock::now();
    port_.WriteCom(row.written);
    const std::size_t got = port_.ReadCom(std::span(buffer).first(row.asked));
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);

    EXPECT_EQ(got, row.received);
    EXPECT_GE(elapsed, row.atLeast);
    EXPECT_LE(elapsed, row.atMost);
    const Bytes answer = Complement(row.written);
    for (std::size_t i = 0; i < row.received; ++i)
        EXPECT_EQ(buffer[i], answer[i]);
    for (std::size_t i = row.received; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " beyond the count changed";
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ReadLimitTest,
    testing::Values(
        ReadLimit{"SearchSilentByte", serial::SearchTimeouts, {}, 1, 0, 101ms, 500ms},
        ReadLimit{"LinkSilentByte", serial::LinkTimeouts, {}, 1, 0, 1100ms, 1700ms},
        ReadLimit{"LinkPairEndsAnIntervalAfterOneByte", serial::LinkTimeouts, {0x4B}, 2, 1, 50ms, 600ms},
        ReadLimit{"LinkPairReturnsWhenFull", serial::LinkTimeouts, {0x4B, 0x4F}, 2, 2, 0ms, 600ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortOnCom1, EveryByteValuePassesBothWays)
{
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);

    port_.WriteCom(all);
    Bytes received(all.size() + 1, 0xEE);
    EXPECT_EQ(port_.ReadCom(std::span(received).first(all.size())), all.size());
    received.pop_back();
    // The far end saw each value once and sent each value once.
    EXPECT_EQ(received, Complement(all));
}

TEST_F(PortOnCom1, PurgeDropsTheBytesThatCameEarlier)
{
    port_.WriteCom(Bytes{'A', 'B', 'C'});
    std::this_thread::sleep_for(300ms);  // the answers wait in the input buffer
    ASSERT_TRUE(port_.PurgeCom());

    port_.WriteCom(Bytes{'D'});
    Bytes received(4, 0xEE);
    ASSERT_EQ(port_.ReadCom(received), 1u);
    EXPECT_EQ(received[0], static_cast<std::uint8_t>(~'D'));
}

TEST_F(PortOnCom1, BytesLeftAfterAReadStayForTheNextRead)
{
    port_.WriteCom(Bytes{'A', 'B'});
    std::uint8_t byte = 0;
    ASSERT_EQ(port_.ReadCom(std::span(&byte, 1)), 1u);
    EXPECT_EQ(byte, static_cast<std::uint8_t>(~'A'));
    ASSERT_EQ(port_.ReadCom(std::span(&byte, 1)), 1u);
    EXPECT_EQ(byte, static_cast<std::uint8_t>(~'B'));
}

TEST(PortWithoutDevice, DoesNotOpen)
{
    ComPort port;
    EXPECT_EQ(port.OpenCom("COM77"), OpenResult::OpenFailed);
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_NE(port.OpenFailureDetail().find("\\\\.\\COM77"), std::string::npos) << port.OpenFailureDetail();
}

TEST(PortClosed, CanBeOpenedAgain)
{
    ComPort port;
    ASSERT_EQ(port.OpenCom(LinePort), OpenResult::Opened);
    port.CloseCom();
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_EQ(port.OpenCom(LinePort), OpenResult::Opened) << port.OpenFailureDetail();
}

}  // namespace
}  // namespace windows_test
