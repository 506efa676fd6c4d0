// The far end of a port that only listens: a pseudo-terminal reached through a
// symbolic link, and a clock from the start of a program to the first byte that the
// program sends down the line.
//
// Usage: bench_window_first_byte LINK SECONDS PROGRAM [ARGUMENTS...]
// Points LINK at the pseudo-terminal, starts PROGRAM, and prints one line,
// "SECONDS BYTE" (the time from just before the start to the first byte read, and
// that byte in hex), then asks the program and what it started to end (SIGTERM to
// its process group, SIGKILL two seconds later). Exits 1 when no byte came within
// SECONDS, the program ended first, or the clock itself was asked to end (SIGTERM,
// SIGINT), which ends the program too.
#include "tests/support/PseudoTerminal.h"
#include "tools/bootsim/DeviceLink.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto Slice = std::chrono::milliseconds(20);
constexpr auto GraceAfterTerm = std::chrono::seconds(2);

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

// Waits up to `grace` for the program to end by itself; true when it has.
bool EndedWithin(pid_t child, Clock::duration grace)
{
    const Clock::time_point until = Clock::now() + grace;
    do {
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return true;
        ::usleep(10'000);
    } while (Clock::now() < until);
    return false;
}

// The program leads a process group of its own, so a wrapper's children end with it.
void EndProgram(pid_t child)
{
    ::kill(-child, SIGTERM);
    if (!EndedWithin(child, GraceAfterTerm)) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_window_first_byte LINK SECONDS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const double limitSeconds = std::atof(argv[2]);
    if (limitSeconds <= 0) {
        std::fprintf(stderr,
                     "bench_window_first_byte: the time limit must be a positive number of seconds\n");
        return 2;
    }
    try {
        struct sigaction stop {};
        stop.sa_handler = RequestStop;
        ::sigaction(SIGTERM, &stop, nullptr);
        ::sigaction(SIGINT, &stop, nullptr);

        test_support::PseudoTerminal pty;
        bootsim::DeviceLink link(argv[1]);
        if (!link.Make(pty.SlavePath())) {
            std::perror("bench_window_first_byte: symlink");
            return 1;
        }

        const Clock::time_point start = Clock::now();
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("bench_window_first_byte: fork");
            return 1;
        }
        if (child == 0) {
            ::setpgid(0, 0);
            // Standard output is the figure's alone.
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            ::close(pty.Master());
            ::close(pty.Slave());
            ::execvp(argv[3], argv + 3);
            std::perror("bench_window_first_byte: exec");
            ::_exit(127);
        }
        ::setpgid(child, child);  // either side may come first

        const auto limit =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
        const Clock::time_point deadline = start + limit;
        while (Clock::now() < deadline && stopRequested == 0) {
            pollfd wait{pty.Master(), POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(Slice.count()));
            if (ready < 0 && errno != EINTR) {
                std::perror("bench_window_first_byte: poll");
                EndProgram(child);
                return 1;
            }
            if (ready > 0 && (wait.revents & POLLIN) != 0) {
                std::uint8_t byte = 0;
                if (::read(pty.Master(), &byte, 1) == 1) {
                    const std::chrono::duration<double> took = Clock::now() - start;
                    std::printf("%.3f 0x%02X\n", took.count(), byte);
                    std::fflush(stdout);
                    EndProgram(child);
                    return 0;
                }
            }
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                std::fprintf(stderr, "bench_window_first_byte: %s ended (status %d) before sending a byte\n",
                             argv[3], status);
                return 1;
            }
        }
        if (stopRequested == 0)
            std::fprintf(stderr, "bench_window_first_byte: no byte from %s within %g s\n", argv[3],
                         limitSeconds);
        EndProgram(child);
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_window_first_byte: %s\n", error.what());
        return 1;
    }
}
