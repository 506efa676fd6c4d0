// The far end of the line for the port's tests under Wine: a pseudo-terminal whose
// master answers every byte with its complement, reached through a symbolic link.
//
// Usage: win_line_peer <link>. Prints the slave's path once the link points at it,
// then answers until it is terminated. Wine opens the link as COM1.
#include "tests/support/PseudoTerminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: win_line_peer <link>\n");
        return 2;
    }
    try {
        test_support::PseudoTerminal pty;
        ::unlink(argv[1]);
        if (::symlink(pty.SlavePath().c_str(), argv[1]) != 0) {
            std::perror("win_line_peer: symlink");
            return 1;
        }
        std::printf("%s\n", pty.SlavePath().c_str());
        std::fflush(stdout);

        std::vector<std::uint8_t> bytes(4096);
        for (;;) {
            pollfd wait{pty.Master(), POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("win_line_peer: poll");
                return 1;
            }
            const ssize_t got = ::read(pty.Master(), bytes.data(), bytes.size());
            if (got <= 0) {
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                std::perror("win_line_peer: read");
                return 1;
            }
            for (ssize_t i = 0; i < got; ++i)
                bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
            pty.WriteToMaster(std::span(bytes).first(static_cast<std::size_t>(got)));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "win_line_peer: %s\n", error.what());
        return 1;
    }
}
