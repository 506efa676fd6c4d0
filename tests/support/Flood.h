// A peer that never stops sending, on a connected socket: several threads each send
// as soon as there is room, so that what the other side reads is replaced faster than
// it is read. Data bytes 0x55, neither a bootloader's answer nor telnet's escape.
#pragma once

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class Flood {
public:
    static constexpr std::uint8_t Byte = 0x55;

    // `sending`, when given, is held around each send, so that other bytes sent
    // under it never fall inside a piece of the flood.
    explicit Flood(int fd, std::mutex* sending = nullptr, int threads = 4)
    {
        // Blocking sends wake as soon as there is room; the time limit lets them stop.
        const timeval limit{0, 20000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Full segments, as a bulk sender makes them.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, fd, sending] { Send(fd, sending); });
    }
    ~Flood()
    {
        stopping_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

private:
    void Send(int fd, std::mutex* sending)
    {
        const std::vector<std::uint8_t> piece(sending ? 4096 : 65536, Byte);
        while (!stopping_) {
            ssize_t sent;
            if (sending) {
                std::lock_guard lock(*sending);
                sent = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            } else {
                sent = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return;  // the other side has gone
            if (sent < 0 && sending) {
                pollfd room{fd, POLLOUT, 0};
                (void)::poll(&room, 1, 10);
            }
        }
    }

    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace test_support
