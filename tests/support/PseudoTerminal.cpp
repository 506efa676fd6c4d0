// The test pseudo-terminal pair: openpty, raw mode on both sides, close-on-exec.
// Helpers wait with poll() on the monotonic clock so no test spins or hangs.
#include "tests/support/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace test_support {
namespace {

[[noreturn]] void Throw(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        Throw("tcgetattr");
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        Throw("tcsetattr");
}

void CloseOnExec(int fd)
{
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        Throw("fcntl");
}

}  // namespace

PseudoTerminal::PseudoTerminal()
{
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        Throw("openpty");
    try {
        CloseOnExec(master_);
        CloseOnExec(slave_);
        MakeRaw(slave_);
        MakeRaw(master_);
        char path[256];
        if (int error = ttyname_r(slave_, path, sizeof path); error != 0) {
            errno = error;
            Throw("ttyname_r");
        }
        slavePath_ = path;
    } catch (...) {
        close(master_);
        close(slave_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    CloseMaster();
    close(slave_);
}

void PseudoTerminal::CloseMaster()
{
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

void PseudoTerminal::WriteToMaster(std::span<const std::uint8_t> bytes) const
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t written = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Throw("write to pseudo-terminal master");
        sent += static_cast<std::size_t>(written);
    }
}

std::vector<std::uint8_t> PseudoTerminal::ReadFromMaster(std::size_t count,
                                                         std::chrono::milliseconds timeout) const
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + timeout;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[256];
    while (bytes.size() < count) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait{master_, POLLIN, 0};
        int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (wait.revents & POLLIN) == 0)
            break;
        std::size_t want = std::min(count - bytes.size(), sizeof chunk);
        ssize_t got = read(master_, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

bool PseudoTerminal::SlaveHasInput(std::chrono::milliseconds timeout) const
{
    pollfd wait{slave_, POLLIN, 0};
    return poll(&wait, 1, static_cast<int>(timeout.count())) > 0 && (wait.revents & POLLIN) != 0;
}

}  // namespace test_support
