// Recording stand-ins for the port and the window, sharing one journal of calls,
// with scripted bootloader answers and callbacks run inside chosen event pumps.
#pragma once

#include "download/Host.h"
#include "download/Protocol.h"
#include "download/RunError.h"
#include "download/RunClock.h"
#include "serial/Port.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <vector>

namespace download::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ", b);
        text += pair;
    }
    return text;
}

// Every call to either fake, in order: "Pump", "Write E3 00 ...", "SetDTR", ...
using Journal = std::vector<std::string>;

class FakePort : public serial::Port {
public:
    explicit FakePort(Journal& journal) : journal_(journal) {}

    // What OpenCom gives; a device that opened but failed a later step stays held.
    serial::OpenResult openResult = serial::OpenResult::Opened;
    std::string failureDetail;
    bool gone = false;  // what DeviceGone tells
    // Bootloader answers by the first byte last written; a missing entry answers nothing.
    std::map<std::uint8_t, Bytes> answers{{CmdSearch, {RepSearch}},
                                          {CmdWrite, {RepWrite, RepOK}},
                                          {CmdEnd, {RepOK}}};
    // Answers taken one per read, before the table above, while any are left.
    std::deque<Bytes> scripted;
    // Search attempts answered with nothing before the answers table takes over.
    int silentSearches = 0;

    bool IsOpen() const { return open_; }
    const std::vector<Bytes>& Writes() const { return writes_; }

    serial::OpenResult OpenCom(const std::string& name) override
    {
        journal_.push_back("OpenCom " + name);
        open_ = openResult != serial::OpenResult::OpenFailed;
        return openResult;
    }
    void CloseCom() override
    {
        journal_.push_back(open_ ? "CloseCom" : "CloseCom (no port)");
        open_ = false;
    }
    void SelectTimeouts(const serial::CommTimeouts& profile) override
    {
        const bool search = profile.ReadTotalTimeoutConstant == serial::SearchTimeouts.ReadTotalTimeoutConstant;
        journal_.push_back(search ? "Timeouts Search" : "Timeouts Link");
    }
    bool PurgeCom() override
    {
        journal_.push_back("Purge");
        return open_;
    }
    void WriteCom(std::span<const std::uint8_t> bytes) override
    {
        journal_.push_back("Write " + Hex(bytes));
        if (!open_) return;
        last_.assign(bytes.begin(), bytes.end());
        writes_.push_back(last_);
    }
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override
    {
        Bytes reply = open_ ? NextReply() : Bytes{};
        if (reply.size() > buffer.size()) reply.resize(buffer.size());
        std::copy(reply.begin(), reply.end(), buffer.begin());
        journal_.push_back("Read " + std::to_string(buffer.size()) + " -> " + Hex(reply));
        return reply.size();
    }
    void SetDTR() override { journal_.push_back("SetDTR"); }
    void ClearDTR() override { journal_.push_back("ClearDTR"); }
    void SetRTS() override { journal_.push_back("SetRTS"); }
    void ClearRTS() override { journal_.push_back("ClearRTS"); }
    std::string OpenFailureDetail() const override { return failureDetail; }

    bool DeviceGone() const override { return gone; }

private:
    Bytes NextReply()
    {
        if (!scripted.empty()) {
            Bytes reply = scripted.front();
            scripted.pop_front();
            return reply;
        }
        if (last_.empty()) return {};
        if (last_[0] == CmdSearch && silentSearches > 0) {
            --silentSearches;
            return {};
        }
        const auto found = answers.find(last_[0]);
        return found == answers.end() ? Bytes{} : found->second;
    }

    Journal& journal_;
    bool open_ = false;
    Bytes last_;
    std::vector<Bytes> writes_;
};

class FakeHost : public Host {
public:
    explicit FakeHost(Journal& journal) : journal_(journal) {}

    std::string portName = "COM1";
    std::vector<std::string> messages;
    std::vector<std::string> diagnostics;
    std::vector<int> progress;
    int pumps = 0;   // event pumps outside the pulse waits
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
        if (timerFails) throw RunError("Not enough timers available");
        Run(atPulse, ++pulses);
    }
    std::string PortName() override
    {
        journal_.push_back("PortName");
        return portName;
    }
    void ShowDiagnostic(std::string_view line) override { diagnostics.emplace_back(line); }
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
