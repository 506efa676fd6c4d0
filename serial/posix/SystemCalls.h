// The operating-system calls the serial port makes, as one narrow interface.
// The build picks the implementation (serial/posix/); tests substitute one that fails on demand.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace serial {

// The modem-control lines that one line call raises or lowers.
struct ModemLines {
    bool dtr = false;
    bool rts = false;
    friend bool operator==(const ModemLines&, const ModemLines&) = default;
};

// Every call answers as its POSIX namesake: 0 or a count on success, -1 with errno
// set on failure.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Flock(int fd, int operation) = 0;
    virtual int GetAttributes(int fd, termios& settings) = 0;        // tcgetattr
    virtual int SetAttributes(int fd, const termios& settings) = 0;  // tcsetattr, at once
    virtual int SetExclusive(int fd) = 0;                            // TIOCEXCL
    virtual int ClearExclusive(int fd) = 0;                          // TIOCNXCL
    virtual int RaiseLines(int fd, ModemLines lines) = 0;            // TIOCMBIS
    virtual int LowerLines(int fd, ModemLines lines) = 0;            // TIOCMBIC
    // TIOCGSERIAL, then TIOCSSERIAL with ASYNC_LOW_LATENCY added where it is missing.
    virtual int RequestLowLatency(int fd) = 0;
    virtual int Flush(int fd) = 0;  // tcflush of both directions
    virtual ssize_t Read(int fd, std::uint8_t* buffer, std::size_t count) = 0;
    virtual ssize_t Write(int fd, const std::uint8_t* bytes, std::size_t count) = 0;
    // Waits at most timeout; with no descriptors it only sleeps.
    virtual int Poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    // True when the open device is this process's own terminal: its controlling
    // terminal (/dev/tty included) or the terminal of standard input, output or error.
    virtual bool IsOwnTerminal(int fd) = 0;
};

// The implementation the build chose for this operating system; lives for the process.
SystemCalls& SystemSerialCalls();

}  // namespace serial
