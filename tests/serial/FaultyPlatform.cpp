// The recording, fault-making platform: every call is counted, then either fails
// as asked or goes to the real system call.
#include "tests/serial/FaultyPlatform.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace serial_test {

int FaultyPlatform::Count(Call call) const
{
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

bool FaultyPlatform::Fails(Call call)
{
    calls_.push_back(call);
    auto fault = faults_.find({call, Count(call)});
    if (fault == faults_.end())
        return false;
    errno = fault->second;
    return true;
}

int FaultyPlatform::Open(const char* path, int flags)
{
    if (Fails(Call::Open))
        return -1;
    int fd = real_.Open(path, flags);
    if (fd >= 0)
        ++openDescriptors_;
    return fd;
}

int FaultyPlatform::Close(int fd)
{
    // A failing close still releases the descriptor, as close(2) does on Linux.
    --openDescriptors_;
    int result = real_.Close(fd);
    if (Fails(Call::Close))
        return -1;
    return result;
}

int FaultyPlatform::Flock(int fd, int operation)
{
    return Fails(Call::Flock) ? -1 : real_.Flock(fd, operation);
}

int FaultyPlatform::GetAttributes(int fd, termios& settings)
{
    if (Fails(Call::GetAttributes))
        return -1;
    int result = real_.GetAttributes(fd, settings);
    if (auto change = readBackChanges_.find(Count(Call::GetAttributes)); change != readBackChanges_.end())
        change->second(settings);
    return result;
}

int FaultyPlatform::SetAttributes(int fd, const termios& settings)
{
    return Fails(Call::SetAttributes) ? -1 : real_.SetAttributes(fd, settings);
}

int FaultyPlatform::SetExclusive(int fd)
{
    return Fails(Call::SetExclusive) ? -1 : real_.SetExclusive(fd);
}

int FaultyPlatform::ClearExclusive(int fd)
{
    return Fails(Call::ClearExclusive) ? -1 : real_.ClearExclusive(fd);
}

int FaultyPlatform::RaiseLines(int fd, serial::ModemLines lines)
{
    lineCalls_.push_back({Call::RaiseLines, lines});
    return Fails(Call::RaiseLines) ? -1 : real_.RaiseLines(fd, lines);
}

int FaultyPlatform::LowerLines(int fd, serial::ModemLines lines)
{
    lineCalls_.push_back({Call::LowerLines, lines});
    return Fails(Call::LowerLines) ? -1 : real_.LowerLines(fd, lines);
}

int FaultyPlatform::RequestLowLatency(int fd)
{
    return Fails(Call::RequestLowLatency) ? -1 : real_.RequestLowLatency(fd);
}

int FaultyPlatform::Flush(int fd)
{
    return Fails(Call::Flush) ? -1 : real_.Flush(fd);
}

ssize_t FaultyPlatform::Read(int fd, std::uint8_t* buffer, std::size_t count)
{
    if (Fails(Call::Read))
        return -1;
    const ssize_t got = real_.Read(fd, buffer, count);
    if (got > 0 && holdUpStep_ == HoldUpStep::WaitingForRead)
        holdUpStep_ = HoldUpStep::WaitingForClock;
    return got;
}

std::chrono::steady_clock::time_point FaultyPlatform::Now()
{
    if (holdUpStep_ == HoldUpStep::WaitingForClock) {
        holdUpStep_ = HoldUpStep::Due;
    } else if (holdUpStep_ == HoldUpStep::Due) {
        holdUpStep_ = HoldUpStep::None;
        clockAhead_ += holdUp_;
        if (meanwhile_)
            std::exchange(meanwhile_, {})();
    }
    return real_.Now() + clockAhead_;
}

ssize_t FaultyPlatform::Write(int fd, const std::uint8_t* bytes, std::size_t count)
{
    return Fails(Call::Write) ? -1 : real_.Write(fd, bytes, count);
}

int FaultyPlatform::Poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout)
{
    return Fails(Call::Poll) ? -1 : real_.Poll(fds, count, timeout);
}

}  // namespace serial_test
