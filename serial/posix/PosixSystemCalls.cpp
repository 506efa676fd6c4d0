// The serial port's operating-system calls on Linux: termios, ioctl, flock, ppoll.
// Each forwards to the system call of its name and answers as that call does.
#include "serial/posix/SystemCalls.h"

#include "serial/ComPort.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace serial {
namespace {

int ModemBits(ModemLines lines)
{
    return (lines.dtr ? TIOCM_DTR : 0) | (lines.rts ? TIOCM_RTS : 0);
}

class PosixSystemCalls final : public SystemCalls {
public:
    int Open(const char* path, int flags) override { return ::open(path, flags); }
    int Close(int fd) override { return ::close(fd); }
    int Flock(int fd, int operation) override { return ::flock(fd, operation); }
    int GetAttributes(int fd, termios& settings) override { return ::tcgetattr(fd, &settings); }
    int SetAttributes(int fd, const termios& settings) override
    {
        return ::tcsetattr(fd, TCSANOW, &settings);
    }
    int SetExclusive(int fd) override { return ::ioctl(fd, TIOCEXCL); }
    int ClearExclusive(int fd) override { return ::ioctl(fd, TIOCNXCL); }
    int RaiseLines(int fd, ModemLines lines) override
    {
        int bits = ModemBits(lines);
        return ::ioctl(fd, TIOCMBIS, &bits);
    }
    int LowerLines(int fd, ModemLines lines) override
    {
        int bits = ModemBits(lines);
        return ::ioctl(fd, TIOCMBIC, &bits);
    }
    int RequestLowLatency(int fd) override
    {
        serial_struct info{};
        if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
            return -1;
        if ((info.flags & ASYNC_LOW_LATENCY) != 0)
            return 0;
        info.flags |= ASYNC_LOW_LATENCY;
        return ::ioctl(fd, TIOCSSERIAL, &info);
    }
    int Flush(int fd) override { return ::tcflush(fd, TCIOFLUSH); }
    ssize_t Read(int fd, std::uint8_t* buffer, std::size_t count) override
    {
        return ::read(fd, buffer, count);
    }
    ssize_t Write(int fd, const std::uint8_t* bytes, std::size_t count) override
    {
        return ::write(fd, bytes, count);
    }
    int Poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) override
    {
        using namespace std::chrono;
        auto whole = duration_cast<seconds>(timeout);
        timespec wait{static_cast<time_t>(whole.count()),
                      static_cast<long>(duration_cast<nanoseconds>(timeout - whole).count())};
        return ::ppoll(fds, count, &wait, nullptr);
    }
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

SystemCalls& SystemSerialCalls()
{
    static PosixSystemCalls platform;
    return platform;
}

}  // namespace serial
