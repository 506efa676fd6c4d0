// A recording stand-in for the window that shares the recording port's journal of
// calls, with callbacks run inside chosen event pumps, and a clock the run moves on.
#pragma once

#include "download/Host.h"
#include "download/Protocol.h"
#include "download/RunClock.h"
#include "download/RunError.h"
#include "tests/support/RecordingPort.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace download::testing {

using test_support::Bytes;
using test_support::Hex;
using test_support::Journal;
using test_support::RecordingPort;

class FakeHost : public Host {
public:
    explicit FakeHost(Journal& journal) : journal_(journal) {}

    std::string portName = "COM1";
    std::vector<std::string> messages;
    std::vector<std::string> diagnostics;
    std::vector<int> progress;
    std::vector<PacketExchange> exchanges;
    int pumps = 0;  // event pumps outside the pulse waits
    int pulses = 0;
    // Run inside the event pump or pulse wait of that number, counted from 1.
    std::map<int, std::function<void()>> atPump;
    std::map<int, std::function<void()>> atPulse;
    // Run when the information window is given that text.
    std::map<std::string, std::function<void()>> atMessage;
    bool timerFails = false;
    // Run between the two passes over the HEX file.
    std::function<void()> betweenPasses;

    void ShowMessage(const Message& message) override
    {
        const std::string_view text = message.text;
        journal_.push_back("Message " + std::string(text));
        messages.emplace_back(text);
        if (const auto found = atMessage.find(std::string(text)); found != atMessage.end())
            found->second();
    }
    void SetProgress(int position) override
    {
        journal_.push_back("Progress " + std::to_string(position));
        progress.push_back(position);
    }
    void PumpEvents() override
    {
        journal_.push_back("Pump");
        Run(atPump, ++pumps);
    }
    void PulseWait() override
    {
        journal_.push_back("Pulse");
        if (timerFails)
            throw RunError("Not enough timers available");
        Run(atPulse, ++pulses);
    }
    std::string PortName() override
    {
        journal_.push_back("PortName");
        return portName;
    }
    void ShowDiagnostic(std::string_view line) override { diagnostics.emplace_back(line); }
    void PacketExchanged(const PacketExchange& exchange) override { exchanges.push_back(exchange); }
    void LinesCounted(std::int64_t) override
    {
        if (betweenPasses)
            std::exchange(betweenPasses, {})();
    }

private:
    static void Run(std::map<int, std::function<void()>>& actions, int number)
    {
        if (const auto found = actions.find(number); found != actions.end()) {
            auto action = std::move(found->second);
            actions.erase(found);
            action();
        }
    }

    Journal& journal_;
};

// A clock that stands still but for the run's own sleeps, which move it on at once.
class ManualClock : public RunClock {
public:
    TimePoint now{};
    int sleeps = 0;

    TimePoint Now() override { return now; }
    void SleepUntil(TimePoint until) override
    {
        ++sleeps;
        now = std::max(now, until);
    }
};

}  // namespace download::testing
