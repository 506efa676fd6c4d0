// The port operations over termios, ioctl, flock and poll, through the platform seam.
// Read and write limits are the port's own record, measured on the monotonic clock.
#include "serial/posix/DevicePort.h"

#include "serial/PortKinds.h"
#include "serial/posix/LineSettings.h"
#include "serial/posix/OpenFailureDetail.h"
#include "serial/posix/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace serial {
namespace {

using namespace std::chrono_literals;

constexpr int OpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// Long waits are cut into slices: poll() overshoots by about 0.1 % of what it is given.
constexpr std::chrono::nanoseconds WaitSlice = 100ms;
constexpr short DeviceFailed = POLLHUP | POLLERR | POLLNVAL;

bool Retry(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

std::chrono::nanoseconds Slice(Deadline::Clock::duration remaining)
{
    return std::min<std::chrono::nanoseconds>(remaining, WaitSlice);
}

}  // namespace

std::string DevicePort::OpenFailureDetail() const
{
    // Only a port that is missing calls for a look at the adapters that are there, and
    // only one in use for a look at who holds it.
    const bool failed = failure_.result == OpenResult::OpenFailed;
    const bool missing = failed && (failure_.error == ENOENT || failure_.error == ENXIO ||
                                    failure_.error == ENODEV || failure_.error == EIO);
    const bool busy =
        failed && !failure_.ownTerminal && (failure_.error == EBUSY || failure_.error == EWOULDBLOCK);
    const PortDiscovery discovery;
    return DescribeOpenFailure(failure_, missing ? discovery.List() : std::vector<DiscoveredPort>{},
                               busy ? discovery.Holders(failure_.device) : std::vector<PortHolder>{});
}

OpenResult DevicePort::Fail(OpenResult result, int error)
{
    failure_.result = result;
    failure_.error = error;
    return result;
}

int DevicePort::OpenExclusive(const std::string& device)
{
    int fd = platform_.Open(device.c_str(), OpenFlags);
    if (fd < 0) {
        failure_.error = errno;
        return ComHandle::NoPort;
    }
    // The user's own terminal would be left raw at 19200 baud, with search bytes on it.
    if (platform_.IsOwnTerminal(fd)) {
        failure_.ownTerminal = true;
        failure_.error = EBUSY;
        platform_.Close(fd);
        return ComHandle::NoPort;
    }
    // flock stops every other opener, root included; TIOCEXCL stops other users' opens.
    if (platform_.Flock(fd, LOCK_EX | LOCK_NB) != 0 || platform_.SetExclusive(fd) != 0) {
        failure_.error = errno;
        platform_.Close(fd);
        return ComHandle::NoPort;
    }
    return fd;
}

OpenResult DevicePort::OpenCom(const std::string& name)
{
    CloseCom();
    // A device held after a failed step still reads and writes under known limits.
    timeouts_ = LinkTimeouts;
    deviceGone_ = false;
    failure_ = OpenFailure{};
    failure_.name = name;
    failure_.device = portMap_.DevicePath(name);
    failure_.mapped = portMap_.Maps(name);
    if (failure_.device.empty())
        return Fail(OpenResult::OpenFailed, ENOENT);

    comHandle_.fd = OpenExclusive(failure_.device);
    if (!comHandle_.HoldsPort())
        return Fail(OpenResult::OpenFailed, failure_.error);
    const int fd = comHandle_.fd;

    termios read{};
    if (platform_.GetAttributes(fd, read) != 0)
        return Fail(OpenResult::ReadParametersFailed, errno);
    // Put back at close, so that the device is left as the port found it.
    savedSettings_ = read;

    termios taken{};
    if (platform_.SetAttributes(fd, LinkLineSettings(read)) != 0)
        return Fail(OpenResult::WriteParametersFailed, errno);
    // tcsetattr succeeds when any one change took; only a read-back shows the rest.
    if (platform_.GetAttributes(fd, taken) != 0)
        return Fail(OpenResult::WriteParametersFailed, errno);
    if (!HoldsLinkLineSettings(taken)) {
        failure_.settingsNotTaken = true;
        return Fail(OpenResult::WriteParametersFailed, 0);
    }

    // The kernel raised DTR and RTS on open; the run alone moves them from here on.
    platform_.LowerLines(fd, ModemLines{.dtr = true, .rts = true});
    // USB adapters otherwise hold received bytes for up to 16 ms; a refusal costs only that.
    platform_.RequestLowLatency(fd);

    if (platform_.SetAttributes(fd, WithImmediateReads(taken)) != 0)
        return Fail(OpenResult::TimeoutsFailed, errno);

    if (platform_.Flush(fd) != 0)
        return Fail(OpenResult::PurgeFailed, errno);
    return OpenResult::Opened;
}

void DevicePort::CloseCom()
{
    if (!comHandle_.HoldsPort())
        return;
    const int fd = comHandle_.fd;
    comHandle_.fd = ComHandle::NoPort;
    // Without HUPCL Linux keeps DTR and RTS as they were after the close; a target
    // whose reset hangs on them must not be left held by a port nobody owns.
    platform_.LowerLines(fd, ModemLines{.dtr = true, .rts = true});
    if (savedSettings_)
        platform_.SetAttributes(fd, *savedSettings_);
    savedSettings_.reset();
    platform_.ClearExclusive(fd);
    platform_.Flock(fd, LOCK_UN);
    platform_.Close(fd);  // never retried: the descriptor is gone even when close fails
}

void DevicePort::SelectTimeouts(const CommTimeouts& profile)
{
    if (!comHandle_.HoldsPort())
        return;
    timeouts_.ReadIntervalTimeout = profile.ReadIntervalTimeout;
    timeouts_.ReadTotalTimeoutMultiplier = profile.ReadTotalTimeoutMultiplier;
    timeouts_.ReadTotalTimeoutConstant = profile.ReadTotalTimeoutConstant;
}

bool DevicePort::PurgeCom()
{
    if (!comHandle_.HoldsPort())
        return false;
    return platform_.Flush(comHandle_.fd) == 0;
}

void DevicePort::WriteCom(std::span<const std::uint8_t> bytes)
{
    if (!comHandle_.HoldsPort() || bytes.empty())
        return;
    const auto count = static_cast<long>(bytes.size());
    const Deadline deadline(platform_.Now(), timeouts_.WriteTotalTimeoutMultiplier * count +
                                                 timeouts_.WriteTotalTimeoutConstant);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t written = platform_.Write(comHandle_.fd, bytes.data() + sent, bytes.size() - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || !Retry(errno))
            return;  // the device failed; the missing reply tells the caller
        // The driver's buffer is full: wait until it takes bytes again or the limit passes.
        const auto now = platform_.Now();
        if (deadline.Passed(now))
            return;
        pollfd wait{comHandle_.fd, POLLOUT, 0};
        int ready = platform_.Poll(&wait, 1, Slice(deadline.Remaining(now)));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0 && (wait.revents & DeviceFailed) != 0)
            return;
    }
}

void DevicePort::WaitOut(const Deadline& deadline)
{
    for (auto now = platform_.Now(); !deadline.Passed(now); now = platform_.Now())
        platform_.Poll(nullptr, 0, Slice(deadline.Remaining(now)));
}

std::size_t DevicePort::TakeWaiting(std::span<std::uint8_t> rest)
{
    for (;;) {
        const ssize_t got = platform_.Read(comHandle_.fd, rest.data(), rest.size());
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        return 0;  // nothing there, or a failure the next read tells
    }
}

std::size_t DevicePort::ReadCom(std::span<std::uint8_t> buffer)
{
    if (!comHandle_.HoldsPort() || buffer.empty())
        return 0;
    const auto count = static_cast<long>(buffer.size());
    const Deadline total(platform_.Now(),
                         timeouts_.ReadTotalTimeoutMultiplier * count + timeouts_.ReadTotalTimeoutConstant);
    Deadline end = total;
    std::size_t received = 0;
    while (received < buffer.size()) {
        const auto now = platform_.Now();
        if (end.Passed(now)) {
            // The limits are the line's, as a driver that keeps them itself has them: a
            // reader held up past its limit (a loaded machine does that) still takes
            // what came while it did not look.
            received += TakeWaiting(buffer.subspan(received));
            break;
        }
        pollfd wait{comHandle_.fd, POLLIN, 0};
        int ready = platform_.Poll(&wait, 1, Slice(end.Remaining(now)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        bool failed = ready < 0;
        if (!failed && (wait.revents & POLLIN) != 0) {
            ssize_t got = platform_.Read(comHandle_.fd, buffer.data() + received, buffer.size() - received);
            if (got > 0) {
                received += static_cast<std::size_t>(got);
                if (timeouts_.ReadIntervalTimeout.count() != 0)
                    end = total.Earlier(Deadline(platform_.Now(), timeouts_.ReadIntervalTimeout));
                continue;
            }
            failed = got == 0 || !Retry(errno);  // 0: the other side hung up
        } else if (!failed) {
            failed = (wait.revents & DeviceFailed) != 0;
        }
        if (failed) {
            deviceGone_ = true;
            // A vanished device answers every poll at once; waiting out the limit keeps
            // the caller's loop from spinning a core.
            WaitOut(end);
            break;
        }
    }
    return received;
}

void DevicePort::SetDTR()
{
    if (comHandle_.HoldsPort())
        platform_.RaiseLines(comHandle_.fd, ModemLines{.dtr = true});
}

void DevicePort::ClearDTR()
{
    if (comHandle_.HoldsPort())
        platform_.LowerLines(comHandle_.fd, ModemLines{.dtr = true});
}

void DevicePort::SetRTS()
{
    if (comHandle_.HoldsPort())
        platform_.RaiseLines(comHandle_.fd, ModemLines{.rts = true});
}

void DevicePort::ClearRTS()
{
    if (comHandle_.HoldsPort())
        platform_.LowerLines(comHandle_.fd, ModemLines{.rts = true});
}

std::unique_ptr<Port> MakeDevicePort(SystemCalls& calls, const PortMap& map)
{
    return std::make_unique<DevicePort>(calls, map);
}

}  // namespace serial
