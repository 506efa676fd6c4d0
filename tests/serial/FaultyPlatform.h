// A platform for tests that forwards to the real one, records every call and
// makes a chosen call fail, so each opening step's failure can be produced at will.
#pragma once

#include "serial/posix/SystemCalls.h"

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace serial_test {

enum class Call {
    Open,
    Close,
    Flock,
    GetAttributes,
    SetAttributes,
    SetExclusive,
    ClearExclusive,
    RaiseLines,
    LowerLines,
    RequestLowLatency,
    Flush,
    Read,
    Write,
    Poll,
};

struct LineCall {
    Call call;  // RaiseLines or LowerLines
    serial::ModemLines lines;
    friend bool operator==(const LineCall&, const LineCall&) = default;
};

class FaultyPlatform final : public serial::SystemCalls {
public:
    // The occurrence-th call (from 1) of that kind fails with error, without reaching the device.
    void FailOn(Call call, int error, int occurrence = 1) { faults_[{call, occurrence}] = error; }
    // Changes what the occurrence-th GetAttributes reports, as a device that kept other settings.
    void ChangeReadBack(int occurrence, std::function<void(termios&)> change)
    {
        readBackChanges_[occurrence] = std::move(change);
    }

    // The process is held up for `length` once a read has taken bytes and the clock
    // has then been read once (as the port does to start its gap): `meanwhile` runs,
    // and from the next reading on the clock is that much ahead, as after a wait for
    // the processor on a loaded machine. Once.
    void HoldUpAfterRead(std::chrono::nanoseconds length, std::function<void()> meanwhile)
    {
        holdUp_ = length;
        meanwhile_ = std::move(meanwhile);
        holdUpStep_ = HoldUpStep::WaitingForRead;
    }

    const std::vector<Call>& Calls() const { return calls_; }
    const std::vector<LineCall>& LineCalls() const { return lineCalls_; }
    int Count(Call call) const;
    // Descriptors opened through this platform and not yet closed.
    int OpenDescriptors() const { return openDescriptors_; }
    void ClearRecord()
    {
        calls_.clear();
        lineCalls_.clear();
    }

    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    int Flock(int fd, int operation) override;
    int GetAttributes(int fd, termios& settings) override;
    int SetAttributes(int fd, const termios& settings) override;
    int SetExclusive(int fd) override;
    int ClearExclusive(int fd) override;
    int RaiseLines(int fd, serial::ModemLines lines) override;
    int LowerLines(int fd, serial::ModemLines lines) override;
    int RequestLowLatency(int fd) override;
    int Flush(int fd) override;
    ssize_t Read(int fd, std::uint8_t* buffer, std::size_t count) override;
    ssize_t Write(int fd, const std::uint8_t* bytes, std::size_t count) override;
    int Poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) override;
    std::chrono::steady_clock::time_point Now() override;
    bool IsOwnTerminal(int fd) override { return ownTerminal || real_.IsOwnTerminal(fd); }

    bool ownTerminal = false;  // every device counts as the process's own terminal

private:
    // Records the call; true (with errno set) when it is to fail.
    bool Fails(Call call);

    serial::SystemCalls& real_ = serial::SystemSerialCalls();
    std::map<std::pair<Call, int>, int> faults_;
    std::map<int, std::function<void(termios&)>> readBackChanges_;
    std::vector<Call> calls_;
    std::vector<LineCall> lineCalls_;
    int openDescriptors_ = 0;
    enum class HoldUpStep {
        None,
        WaitingForRead,
        WaitingForClock,
        Due
    };
    HoldUpStep holdUpStep_ = HoldUpStep::None;
    std::chrono::nanoseconds holdUp_{0};
    std::chrono::nanoseconds clockAhead_{0};
    std::function<void()> meanwhile_;
};

}  // namespace serial_test
