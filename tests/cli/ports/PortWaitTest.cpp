// The wait of --wait-port over a scripted device: when it says it waits, when it
// ends (ready, refused after the grace, past the limit, interrupted).
#include "cli/ports/PortWait.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

using namespace std::chrono_literals;
using State = serial::PortPresence::State;

constexpr const char* Device = "/dev/ttyUSB0";

struct WaitCase {
    const char* name;
    std::vector<State> looks;  // what each look finds; the last one stays
    std::chrono::milliseconds limit;
    int interruptAfter;  // looks before SIGINT comes; 0: never
    PortWaitEnd end;
    bool saysItWaits;
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortWaitRun : public testing::TestWithParam<WaitCase> {};

TEST_P(PortWaitRun, EndsThus)
{
    const WaitCase& c = GetParam();
    std::size_t looks = 0;
    std::vector<std::string> said;
    const PortWaitEnd end = WaitForPort(PortWaitRequest{
        .probe =
            [&] {
                return serial::PortPresence{Device, c.looks[std::min(looks++, c.looks.size() - 1)]};
            },
        .limit = c.limit,
        .interrupted =
            [&] { return c.interruptAfter > 0 && looks >= static_cast<std::size_t>(c.interruptAfter); },
        .waiting = [&](const std::string& device) { said.push_back(device); },
        .timing = PortWaitTiming{.poll = 5ms, .grace = 200ms},
    });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(said, c.saysItWaits ? std::vector<std::string>{Device} : std::vector<std::string>{});
    // No look after the one that found the device open to this user, or refused at once.
    if (c.end == PortWaitEnd::Ready) {
        EXPECT_EQ(looks, c.looks.size());
    }
    if (!c.saysItWaits) {
        EXPECT_EQ(looks, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Looks, PortWaitRun,
    testing::Values(
        WaitCase{"ThereAtOnceNeitherWaitsNorSays", {State::Ready}, 10s, 0, PortWaitEnd::Ready, false},
        WaitCase{"RefusedAtOnceIsLeftToTheOpen", {State::Refused}, 10s, 0, PortWaitEnd::Refused, false},
        WaitCase{"AppearsAfterSomeLooks",
                 {State::Absent, State::Absent, State::Absent, State::Ready},
                 10s,
                 0,
                 PortWaitEnd::Ready,
                 true},
        WaitCase{"AppearsRefusedUntilUdevHasSetItsMode",
                 {State::Absent, State::Absent, State::Refused, State::Refused, State::Ready},
                 10s,
                 0,
                 PortWaitEnd::Ready,
                 true},
        WaitCase{
            "StaysRefusedPastTheGrace", {State::Absent, State::Refused}, 0ms, 0, PortWaitEnd::Refused, true},
        WaitCase{
            "StaysRefusedToTheLimit", {State::Absent, State::Refused}, 100ms, 0, PortWaitEnd::Refused, true},
        WaitCase{"NeverComes", {State::Absent}, 100ms, 0, PortWaitEnd::TimedOut, true},
        WaitCase{"InterruptedWithoutALimit", {State::Absent}, 0ms, 3, PortWaitEnd::Interrupted, true},
        WaitCase{"InterruptedDuringTheGrace",
                 {State::Absent, State::Refused},
                 0ms,
                 4,
                 PortWaitEnd::Interrupted,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli
