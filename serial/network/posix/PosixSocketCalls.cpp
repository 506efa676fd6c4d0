// The socket calls over POSIX sockets: non-blocking throughout, waits by ppoll,
// sends without SIGPIPE so that a server gone away is a failed send, not a killed process.
#include "serial/network/SocketCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serial {
namespace {

// Splits the limit into whole seconds and the rest in nanoseconds: 1500 ms becomes 1 s and
// 500000000 ns.
timespec ToTimespec(std::chrono::nanoseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((limit - seconds).count())};
}

// poll() on one descriptor for the events; revents, 0 when the time ran out, -1 on failure.
int WaitFor(int fd, short events, std::chrono::nanoseconds limit)
{
    pollfd wait{fd, events, 0};
    // A negative limit, one whose deadline has passed, is clamped to zero so the timespec is never
    // negative and ppoll only checks.
    const timespec time = ToTimespec(std::max(limit, std::chrono::nanoseconds::zero()));
    const int ready = ::ppoll(&wait, 1, &time, nullptr);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready == 0 ? 0 : wait.revents;
}

int Descriptor(Socket socket)
{
    return static_cast<int>(socket);
}

// Only a refusal and a timeout get their own kinds; any other error is Other, each with strerror's
// text.
ConnectFailure FromError(int error)
{
    switch (error) {
    case ECONNREFUSED: return ConnectFailure{ConnectFailure::Kind::Refused, std::strerror(error)};
    case ETIMEDOUT: return ConnectFailure{ConnectFailure::Kind::NoAnswer, std::strerror(error)};
    default: return ConnectFailure{ConnectFailure::Kind::Other, std::strerror(error)};
    }
}

ConnectAttempt Failed(int error)
{
    return ConnectAttempt{ConnectAttempt::State::Failed, FromError(error)};
}

// These errors mean no room or no bytes just now; Send and Receive report them as zero bytes, not
// as a failure.
bool Later(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

class PosixSocketCalls final : public SocketCalls {
public:
    std::string StartProblem() override { return {}; }

    Resolution Resolve(const std::string& host, std::uint16_t port, bool addressOnly) override
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // AI_NUMERICSERV because the port is passed as its decimal text; AI_NUMERICHOST makes the
        // resolver read the host only as an address and never look it up.
        hints.ai_flags = AI_NUMERICSERV | (addressOnly ? AI_NUMERICHOST : 0);
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
        Resolution resolution;
        if (status != 0) {
            // EAI_NONAME maps to NoName, which TcpConnection reads as a host that is no numeric
            // address and must be looked up.
            resolution.outcome = status == EAI_NONAME                         ? Resolution::Outcome::NoName
                                 : status == EAI_NODATA || status == EAI_FAIL ? Resolution::Outcome::Unknown
                                                                              : Resolution::Outcome::Failed;
            resolution.reason = ::gai_strerror(status);
            return resolution;
        }
        resolution.outcome = Resolution::Outcome::Found;
        // Each address is copied into an owned byte vector before the list is freed, so nothing
        // points into the list afterwards; the order is the resolver's.
        for (const addrinfo* address = list; address != nullptr; address = address->ai_next) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(address->ai_addr);
            resolution.addresses.push_back(SocketAddress{address->ai_family,
                                                         address->ai_socktype,
                                                         address->ai_protocol,
                                                         {bytes, bytes + address->ai_addrlen}});
        }
        ::freeaddrinfo(list);
        return resolution;
    }

    OpenedSocket Open(const SocketAddress& address) override
    {
        // Non-blocking so connect returns at once with EINPROGRESS; close-on-exec so a program
        // this process execs does not keep the socket.
        const int fd =
            ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
        if (fd < 0)
            return OpenedSocket{NoSocket, FromError(errno)};
        return OpenedSocket{fd, {}};
    }

    ConnectAttempt StartConnect(Socket socket, const SocketAddress& address) override
    {
        sockaddr_storage storage{};
        // Copied into a sockaddr_storage with the length capped at its size, so connect never
        // reads more than the storage holds.
        const std::size_t size = std::min(address.bytes.size(), sizeof storage);
        std::memcpy(&storage, address.bytes.data(), size);
        if (::connect(Descriptor(socket), reinterpret_cast<const sockaddr*>(&storage),
                      static_cast<socklen_t>(size)) == 0)
            return ConnectAttempt{ConnectAttempt::State::Connected, {}};
        const int error = errno;
        // A non-blocking connect that has not finished yet; WaitConnected waits for it to end.
        if (error == EINPROGRESS)
            return ConnectAttempt{ConnectAttempt::State::InProgress, {}};
        return Failed(error);
    }

    ConnectAttempt WaitConnected(Socket socket, std::chrono::nanoseconds limit) override
    {
        // The socket becoming writable means the attempt ended, either way; SO_ERROR then tells
        // which, and ECONNREFUSED becomes Refused.
        const int events = WaitFor(Descriptor(socket), POLLOUT, limit);
        if (events == 0)
            return ConnectAttempt{ConnectAttempt::State::InProgress, {}};
        if (events < 0)
            return Failed(errno);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(Descriptor(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0)
            return Failed(error);
        return ConnectAttempt{ConnectAttempt::State::Connected, {}};
    }

    // The same failure a timed-out connect gives: NoAnswer, with strerror's text for ETIMEDOUT.
    ConnectFailure TimedOut() override { return FromError(ETIMEDOUT); }

    void SendAtOnce(Socket socket) override
    {
        // TCP_NODELAY turns off Nagle's algorithm; the result is not checked.
        const int on = 1;
        ::setsockopt(Descriptor(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    // Half-closes: only the sending direction ends, so Close can still drain what the peer sends.
    bool EndSending(Socket socket) override { return ::shutdown(Descriptor(socket), SHUT_WR) == 0; }

    void Close(Socket socket) override { ::close(Descriptor(socket)); }

    SocketTransfer Send(Socket socket, std::span<const std::uint8_t> bytes) override
    {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, which is no Later error and
        // so reads as failed; a short count is possible.
        const ssize_t sent = ::send(Descriptor(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0)
            return SocketTransfer{static_cast<std::size_t>(sent), false};
        return SocketTransfer{0, !Later(errno)};
    }

    SocketTransfer Receive(Socket socket, std::span<std::uint8_t> buffer) override
    {
        const ssize_t got = ::recv(Descriptor(socket), buffer.data(), buffer.size(), 0);
        if (got > 0) {
            // A server that sends small writes with Nagle's algorithm holds the next one
            // until this side acknowledges the last; a delayed acknowledgement would cost
            // each reply up to 40 ms. Linux turns quick acknowledgements off again by itself.
            const int on = 1;
            ::setsockopt(Descriptor(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return SocketTransfer{static_cast<std::size_t>(got), false};
        }
        if (got == 0)
            return SocketTransfer{0, true};  // the peer closed
        return SocketTransfer{0, !Later(errno)};
    }

    std::size_t Pending(Socket socket) override
    {
        int count = 0;
        // A failed ioctl or a negative count reads as nothing pending.
        if (::ioctl(Descriptor(socket), FIONREAD, &count) != 0 || count < 0)
            return 0;
        return static_cast<std::size_t>(count);
    }

    SocketReadiness WaitReadable(Socket socket, std::chrono::nanoseconds limit) override
    {
        const int events = WaitFor(Descriptor(socket), POLLIN, limit);
        // POLLERR or POLLNVAL fail the wait even when POLLIN is also set.
        if (events < 0 || (events & (POLLERR | POLLNVAL)) != 0)
            return SocketReadiness::Failed;
        // A hang-up still leaves what arrived before it to read; the read then tells the end.
        return (events & (POLLIN | POLLHUP)) != 0 ? SocketReadiness::Ready : SocketReadiness::NotYet;
    }

    SocketReadiness WaitWritable(Socket socket, std::chrono::nanoseconds limit) override
    {
        const int events = WaitFor(Descriptor(socket), POLLOUT, limit);
        // Unlike a read, a hang-up fails this wait, since nothing more can be sent.
        if (events < 0 || (events & (POLLERR | POLLNVAL | POLLHUP)) != 0)
            return SocketReadiness::Failed;
        return (events & POLLOUT) != 0 ? SocketReadiness::Ready : SocketReadiness::NotYet;
    }
};

}  // namespace

SocketCalls& SystemSocketCalls()
{
    // A function-local static is made on the first call, once even across threads, and kept until
    // the process ends; TcpConnection uses it by default.
    static PosixSocketCalls calls;
    return calls;
}

}  // namespace serial
