// A port with no device behind it: it records every call in a journal, answers the
// bootloader's commands from a table or a script, and keeps what was opened, written
// and closed. Portable C++ only: the Windows build's engine tests use it too.
#pragma once

#include "download/Protocol.h"
#include "serial/Port.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// "E3 00 1F": each byte in hex, spaced.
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

// Every call, in order: "Pump", "Write E3 00 ...", "SetDTR", ... A journal may be
// shared with other recording stand-ins, so that it shows their calls interleaved.
using Journal = std::vector<std::string>;

class RecordingPort : public serial::Port {
public:
    RecordingPort() : journal_(ownJournal_) {}
    explicit RecordingPort(Journal& journal) : journal_(journal) {}
    RecordingPort(const RecordingPort&) = delete;
    RecordingPort& operator=(const RecordingPort&) = delete;

    // What OpenCom gives; a device that opened but failed a later step stays held.
    serial::OpenResult openResult = serial::OpenResult::Opened;
    std::string failureDetail;
    bool gone = false;  // what DeviceGone tells
    // Bootloader answers by the first byte last written; a missing entry answers nothing.
    std::map<std::uint8_t, Bytes> answers{{download::CmdSearch, {download::RepSearch}},
                                          {download::CmdWrite, {download::RepWrite, download::RepOK}},
                                          {download::CmdEnd, {download::RepOK}}};
    // Answers taken one per read, before the table above, while any are left.
    std::deque<Bytes> scripted;
    // Search attempts answered with nothing before the answers table takes over.
    int silentSearches = 0;
    // How long a read of an open port that gets nothing takes, as the timeouts in
    // force would make it; none: it returns at once.
    std::chrono::milliseconds silentReadTime{0};

    // The names OpenCom was given, the CloseCom calls and the WriteCom calls, each
    // whether a port was open or not.
    std::vector<std::string> opened;
    int closes = 0;
    std::size_t writeCalls = 0;

    bool IsOpen() const { return open_; }
    // The bytes of each write while the port was open.
    const std::vector<Bytes>& Writes() const { return writes_; }
    const Journal& Calls() const { return journal_; }

    serial::OpenResult OpenCom(const std::string& name) override
    {
        journal_.push_back("OpenCom " + name);
        opened.push_back(name);
        open_ = openResult != serial::OpenResult::OpenFailed;
        return openResult;
    }
    void CloseCom() override
    {
        journal_.push_back(open_ ? "CloseCom" : "CloseCom (no port)");
        ++closes;
        open_ = false;
    }
    void SelectTimeouts(const serial::CommTimeouts& profile) override
    {
        const bool search =
            profile.ReadTotalTimeoutConstant == serial::SearchTimeouts.ReadTotalTimeoutConstant;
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
        ++writeCalls;
        if (!open_)
            return;
        last_.assign(bytes.begin(), bytes.end());
        writes_.push_back(last_);
    }
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override
    {
        Bytes reply = open_ ? NextReply() : Bytes{};
        if (reply.size() > buffer.size())
            reply.resize(buffer.size());
        std::copy(reply.begin(), reply.end(), buffer.begin());
        journal_.push_back("Read " + std::to_string(buffer.size()) + " -> " + Hex(reply));
        if (open_ && reply.empty() && silentReadTime.count() > 0)
            std::this_thread::sleep_for(silentReadTime);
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
        if (last_.empty())
            return {};
        if (last_[0] == download::CmdSearch && silentSearches > 0) {
            --silentSearches;
            return {};
        }
        const auto found = answers.find(last_[0]);
        return found == answers.end() ? Bytes{} : found->second;
    }

    Journal ownJournal_;
    Journal& journal_;
    bool open_ = false;
    Bytes last_;
    std::vector<Bytes> writes_;
};

}  // namespace test_support
