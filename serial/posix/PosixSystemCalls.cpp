// The serial port's operating-system calls on Linux: termios, ioctl, flock, ppoll.
// Each forwards to the system call of its name and answers as that call does.
#include "serial/posix/SystemCalls.h"

#include "serial/PortKinds.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace serial {
namespace {

// Builds the TIOCM mask from the two flags; a line left false is absent from the mask, so TIOCMBIS
// or TIOCMBIC leaves that line as it is rather than moving it the other way.
int ModemBits(ModemLines lines)
{
    return (lines.dtr ? TIOCM_DTR : 0) | (lines.rts ? TIOCM_RTS : 0);
}

// The controlling terminal's device number from /proc/self/stat (field 7, tty_nr);
// 0 when the process has none.
dev_t ControllingTerminal()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold blanks and brackets: fields count from its last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long tty = 0;
    // After the last ')' the fields are state, parent, process group, session and tty_nr; an
    // unreadable or short file fails the read and gives 0.
    if (!(fields >> state >> parent >> group >> session >> tty))
        return 0;
    // tty_nr keeps the major in bits 8 to 19 and the minor in bits 0 to 7 plus 20 to 31. For
    // example, 0x108800 gives major 0x88 (136) and minor 0x100 (256).
    const unsigned major = (tty >> 8) & 0xFFF;
    const unsigned minor = (tty & 0xFF) | ((tty >> 12) & 0xFFF00);
    // A tty_nr of 0 stays 0, so a process without a terminal can never match a real device number.
    return tty == 0 ? 0 : makedev(major, minor);
}

class PosixSystemCalls final : public SystemCalls {
public:
    int Open(const char* path, int flags) override { return ::open(path, flags); }
    int Close(int fd) override { return ::close(fd); }
    int Flock(int fd, int operation) override { return ::flock(fd, operation); }
    int GetAttributes(int fd, termios& settings) override { return ::tcgetattr(fd, &settings); }
    int SetAttributes(int fd, const termios& settings) override
    {
        // TCSANOW applies the settings at once, without waiting for queued output to drain.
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
        // When the flag is already set, the write-back is skipped. A driver that refuses
        // TIOCGSERIAL makes this return -1 with errno from that ioctl.
        if ((info.flags & ASYNC_LOW_LATENCY) != 0)
            return 0;
        info.flags |= ASYNC_LOW_LATENCY;
        return ::ioctl(fd, TIOCSSERIAL, &info);
    }
    int Flush(int fd) override { return ::tcflush(fd, TCIOFLUSH); }
    bool IsOwnTerminal(int fd) override
    {
        // Only a terminal can be one: /dev/null shared with standard input is none.
        struct stat device {};
        if (::fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode) || ::isatty(fd) == 0)
            return false;
        constexpr unsigned TtyMajor = 5, TtyMinor = 0;  // /dev/tty, the controlling terminal by another name
        if (major(device.st_rdev) == TtyMajor && minor(device.st_rdev) == TtyMinor)
            return true;
        // A standard stream counts only while it is a terminal, and it is matched by device
        // number, so another path to the same tty also matches.
        for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            struct stat info {};
            if (::isatty(standard) != 0 && ::fstat(standard, &info) == 0 && info.st_rdev == device.st_rdev)
                return true;
        }
        // This is the last chance for a process whose standard streams are all redirected but
        // which still has a controlling terminal.
        const dev_t controlling = ControllingTerminal();
        return controlling != 0 && controlling == device.st_rdev;
    }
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
        // The timeout is split into whole seconds and the remainder for ppoll. For example, 1.5 s
        // becomes {1, 500000000}.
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
    // The object is built on first call and shared by every caller until the process exits.
    static PosixSystemCalls platform;
    return platform;
}

}  // namespace serial
