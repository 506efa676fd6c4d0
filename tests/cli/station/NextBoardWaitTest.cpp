// The wait between two boards over a scripted device and a scripted standard input:
// a line starts the next board only while the device is there, a device that went
// away starts it by coming back, and the end of input, an interrupt or a device that
// stays away end the wait.
#include "cli/station/NextBoardWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace cli {
namespace {

using State = serial::PortPresence::State;
using platform::InputEvent;

// One step per poll: what the device is and what standard input gives then.
struct Step {
    State device;
    InputEvent input;
};

struct WaitCase {
    const char* name;
    std::vector<Step> steps;  // after the last one the same step repeats
    NextBoard end;
    std::size_t polls;  // looks at the device until the end
    std::optional<std::chrono::seconds> comeBackLimit;
    std::size_t interruptAfter = 50;  // polls
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class NextBoardWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(NextBoardWait, EndsThisWay)
{
    const WaitCase& c = GetParam();
    std::size_t probes = 0;
    std::size_t inputs = 0;
    std::vector<std::string> events;
    NextBoardRequest request;
    request.probe = [&] {
        const Step& step = c.steps[std::min(probes++, c.steps.size() - 1)];
        return serial::PortPresence{"/dev/ttyUSB0", step.device};
    };
    request.input = [&](std::chrono::milliseconds limit) {
        const InputEvent event = c.steps[std::min(inputs++, c.steps.size() - 1)].input;
        if (event == InputEvent::None)
            std::this_thread::sleep_for(limit);
        return event;
    };
    request.interrupted = [&] { return probes >= c.interruptAfter; };
    request.comeBackLimit = c.comeBackLimit;
    request.gone = [&](const std::string& device) { events.push_back("gone " + device); };
    request.back = [&](const std::string& device) { events.push_back("back " + device); };
    request.timing.poll = std::chrono::milliseconds{2};
    request.timing.grace = std::chrono::milliseconds{20};

    EXPECT_EQ(WaitForNextBoard(request), c.end);
    if (c.polls > 0) {
        EXPECT_EQ(probes, c.polls);
    }
    const bool wentAway =
        std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.device == State::Absent; });
    if (wentAway) {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "gone /dev/ttyUSB0");
    }
    if (wentAway && c.end == NextBoard::Ready) {
        EXPECT_EQ(events.back(), "back /dev/ttyUSB0");
    }
}

constexpr Step Present{State::Ready, InputEvent::None};
constexpr Step Enter{State::Ready, InputEvent::Line};
constexpr Step Gone{State::Absent, InputEvent::None};
constexpr Step EnterWhileGone{State::Absent, InputEvent::Line};

INSTANTIATE_TEST_SUITE_P(
    Cases, NextBoardWait,
    ::testing::Values(
        WaitCase{"EnterWhileThere", {Present, Present, Enter}, NextBoard::Ready, 3, std::nullopt},
        WaitCase{"ComesBackWithoutEnter", {Present, Gone, Gone, Present}, NextBoard::Ready, 4, std::nullopt},
        WaitCase{"EnterWhileGoneDoesNotStart",
                 {Gone, EnterWhileGone, EnterWhileGone, Present},
                 NextBoard::Ready,
                 4,
                 std::nullopt},
        WaitCase{"EndOfInput",
                 {Present, {State::Ready, InputEvent::Ended}},
                 NextBoard::InputEnded,
                 2,
                 std::nullopt},
        WaitCase{"EndOfInputWhileGone",
                 {Gone, {State::Absent, InputEvent::Ended}},
                 NextBoard::InputEnded,
                 2,
                 std::nullopt},
        WaitCase{"InterruptWhileWaiting", {Present}, NextBoard::Interrupted, 50, std::nullopt},
        WaitCase{"StaysAwayPastTheLimit", {Gone}, NextBoard::PortLost, 0, std::chrono::seconds{1}, 5000},
        WaitCase{"NoLimitWaitsOn", {Gone}, NextBoard::Interrupted, 50, std::chrono::seconds{0}},
        // A refused node is looked at again for the grace; then the run's open tells.
        WaitCase{"RefusedAfterComingBack",
                 {Gone, {State::Refused, InputEvent::None}},
                 NextBoard::Ready,
                 0,
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli
