// Opening a raw pseudo-terminal pair and hanging it up.
// The simulator's own slave descriptor keeps the line up between host runs.
#include "tools/bootsim/Pty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace bootsim {

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        Fail("tcgetattr on the pseudo-terminal");
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        Fail("tcsetattr on the pseudo-terminal");
    }
}

}  // namespace

Pty::Pty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        Fail("posix_openpt");
    }
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        int saved = errno;
        ::close(master_);
        errno = saved;
        Fail("grantpt/unlockpt");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        int saved = errno;
        ::close(master_);
        errno = saved;
        Fail("ptsname_r");
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        int saved = errno;
        ::close(master_);
        errno = saved;
        Fail("opening the pseudo-terminal's slave");
    }
    try {
        MakeRaw(slave_);
    } catch (...) {
        Close();
        throw;
    }
}

Pty::~Pty()
{
    Close();
}

std::size_t Pty::PendingForHost() const
{
    int count = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

bool Pty::WaitHostClosed(std::chrono::milliseconds timeout)
{
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
    if (master_ < 0) {
        return true;
    }
    // The master reports a hang-up once no descriptor of the slave is open; bytes
    // the host still sends meanwhile are read and dropped.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return false;
        }
        if (fd.revents & POLLHUP) {
            return true;
        }
        if (fd.revents & POLLIN) {
            char sink[256];
            if (::read(master_, sink, sizeof sink) < 0 && errno == EIO) {
                return true;
            }
        }
    }
}

std::size_t Pty::PendingFromHost() const
{
    int count = 0;
    if (master_ < 0 || ioctl(master_, FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

void Pty::DropPendingForHost()
{
    if (slave_ >= 0) {
        tcflush(slave_, TCIFLUSH);
    }
}

void Pty::Close()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

}  // namespace bootsim
