// The TCP connection over POSIX sockets: non-blocking throughout, waits by ppoll,
// sends without SIGPIPE so that a server gone away is a failed send, not a killed process.
#include "serial/network/TcpConnection.h"

#include "serial/network/BoundedCall.h"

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

using Clock = std::chrono::steady_clock;
constexpr int NoSocket = -1;

timespec ToTimespec(std::chrono::nanoseconds limit)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((limit - seconds).count())};
}

// poll() on one descriptor for the events; revents, 0 when the time ran out, -1 on failure.
int WaitFor(int fd, short events, std::chrono::nanoseconds limit)
{
    pollfd wait{fd, events, 0};
    // Splits a duration into whole seconds and the nanoseconds left over, as ppoll takes it:
    // 1,500,000,000 ns becomes 1 s and 500,000,000 ns. A negative duration is not handled here;
    // WaitFor clamps it first.
    const timespec time = ToTimespec(std::max(limit, std::chrono::nanoseconds::zero()));
    const int ready = ::ppoll(&wait, 1, &time, nullptr);
    // An interrupted wait reports 0, the same as a timeout, so each caller loops and waits again
    // with the time it has left instead of failing.
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready == 0 ? 0 : wait.revents;
}

// Result of one getaddrinfo call. status is its return code, and list is set only when status is
// 0; the holder must then hand list to freeaddrinfo exactly once.
struct Resolved {
    int status = 0;
    addrinfo* list = nullptr;
};

Resolved Resolve(const std::string& host, std::uint16_t port, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port is always passed as decimal text, so 502 goes as "502" and AI_NUMERICSERV skips any
    // service lookup. flags may add AI_NUMERICHOST to refuse names. AF_UNSPEC returns IPv4 and
    // IPv6 addresses alike.
    hints.ai_flags = AI_NUMERICSERV | flags;
    Resolved resolved;
    resolved.status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &resolved.list);
    return resolved;
}

ConnectFailure Failure(ConnectFailure::Kind kind, std::string reason) { return ConnectFailure{kind, std::move(reason)}; }

// Maps an errno from socket or connect to a failure kind. A refusal and a timeout get their own
// kinds; every other code is Other. Each carries the strerror text.
ConnectFailure FromError(int error)
{
    switch (error) {
    case ECONNREFUSED: return Failure(ConnectFailure::Kind::Refused, std::strerror(error));
    case ETIMEDOUT: return Failure(ConnectFailure::Kind::NoAnswer, std::strerror(error));
    default: return Failure(ConnectFailure::Kind::Other, std::strerror(error));
    }
}

}  // namespace

class TcpConnection::Impl {
public:
    // NoSocket while closed; IsOpen, Send, Receive, Pending and both waits test for it first.
    int fd = NoSocket;
};

TcpConnection::TcpConnection() : impl_(std::make_unique<Impl>()) {}

TcpConnection::~TcpConnection() { Close(); }

bool TcpConnection::IsOpen() const { return impl_->fd != NoSocket; }

void TcpConnection::Close(std::chrono::milliseconds drain)
{
    if (impl_->fd == NoSocket)
        return;
    // With a positive drain, this side's sending is ended first. What the peer still sends is then
    // read and discarded until the peer closes too, a read fails, or drain runs out, so the close
    // does not come while the peer is still writing. If shutdown fails, the socket is closed at
    // once.
    if (drain.count() > 0 && ::shutdown(impl_->fd, SHUT_WR) == 0) {
        const auto deadline = Clock::now() + drain;
        std::uint8_t discarded[512];
        // The time left is taken anew on each pass, so waits cut short by a signal or by data
        // still end at the one deadline.
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            const int events = WaitFor(impl_->fd, POLLIN, deadline - now);
            if (events < 0 || (events & (POLLERR | POLLNVAL)) != 0)
                break;
            if (events == 0)
                continue;
            const ssize_t got = ::recv(impl_->fd, discarded, sizeof discarded, 0);
            // EAGAIN, EWOULDBLOCK and EINTR only mean there is nothing to read yet, so the loop
            // goes on waiting.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;  // the peer has ended its side too
        }
    }
    ::close(impl_->fd);
    // Reset so that a second Close, and the destructor, find nothing to close.
    impl_->fd = NoSocket;
}

std::optional<ConnectFailure> TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds limit,
                                                     const std::function<bool()>& keepWaiting)
{
    // Any earlier socket is closed first, so impl_ holds at most one and a failed attempt leaves
    // the connection closed.
    Close();
    // One deadline covers the name lookup and every address tried after it.
    const auto deadline = Clock::now() + limit;
    bool givenUp = false;
    // The give-up state is sticky: once keepWaiting has returned false, it is not asked again and
    // every later check fails. An empty keepWaiting never gives up.
    const auto goOn = [&] {
        givenUp = givenUp || (keepWaiting && !keepWaiting());
        return !givenUp;
    };
    const ConnectFailure stopped = Failure(ConnectFailure::Kind::GivenUp, "given up");
    // An address needs no resolver; a name may wait on one for longer than the limit.
    Resolved resolved = Resolve(host, port, AI_NUMERICHOST);
    // EAI_NONAME from the numeric-only lookup means the host is not a literal address. Only then
    // is the full lookup run, bounded by limit.
    if (resolved.status == EAI_NONAME) {
        // The second callable frees the list of a Resolved passed to it when its status is 0. goOn
        // is passed only when the caller gave keepWaiting, so without it the lookup cannot be cut
        // short.
        std::optional<Resolved> named = CallWithin<Resolved>(
            limit, [host, port] { return Resolve(host, port, 0); },
            [](Resolved& late) {
                if (late.status == 0)
                    ::freeaddrinfo(late.list);
            },
            keepWaiting ? std::function<bool()>(goOn) : std::function<bool()>{}, WaitPollInterval);
        // A lookup result that arrived anyway is freed before the give-up is reported.
        if (givenUp) {
            if (named && named->status == 0)
                ::freeaddrinfo(named->list);
            return stopped;
        }
        // No result means the lookup did not finish within limit.
        if (!named)
            return Failure(ConnectFailure::Kind::NoAnswer, "the name " + host + " did not resolve in time");
        // From here resolved owns the list, and each return below frees it.
        resolved = *named;
    }
    if (resolved.status != 0) {
        // These codes mean the name has no address. Other codes, such as a temporary resolver
        // failure, are reported as Other.
        const bool unknown = resolved.status == EAI_NONAME || resolved.status == EAI_NODATA ||
                             resolved.status == EAI_FAIL;
        return Failure(unknown ? ConnectFailure::Kind::UnknownHost : ConnectFailure::Kind::Other,
                       ::gai_strerror(resolved.status));
    }

    // This stays "no address" only if the list is empty. Each failed address overwrites it, so the
    // error of the last address tried is the one returned.
    ConnectFailure failure = Failure(ConnectFailure::Kind::UnknownHost, "no address");
    for (const addrinfo* address = resolved.list; address != nullptr; address = address->ai_next) {
        // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, which lets the wait
        // below keep to the deadline.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address->ai_protocol);
        if (fd < 0) {
            failure = FromError(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // In slices, so that the caller may give up between them.
                int events = 0;
                // Each wait lasts at most WaitPollInterval or the time left, whichever is less.
                // With an interval of, say, 100 ms and 250 ms left, the waits are 100, 100 and 50
                // ms. The loop ends on an event, at the deadline, or when the caller gives up.
                while ((events = WaitFor(fd, POLLOUT, std::min<Clock::duration>(deadline - Clock::now(), WaitPollInterval))) ==
                           0 &&
                       Clock::now() < deadline && goOn()) {
                }
                // givenUp is set only by goOn, so this socket is closed and the list freed without
                // trying any further address.
                if (givenUp) {
                    ::close(fd);
                    ::freeaddrinfo(resolved.list);
                    return stopped;
                }
                // Once the socket is writable, SO_ERROR holds the outcome of the connect: 0 on
                // success, otherwise its error, such as ECONNREFUSED. No event by the deadline
                // becomes ETIMEDOUT, which is reported as NoAnswer.
                socklen_t size = sizeof error;
                if (events == 0)
                    error = ETIMEDOUT;
                else if (events < 0)
                    error = errno;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
        // A failed address is skipped for the next one unless the deadline has passed; in that
        // case the last error stands.
        if (error != 0) {
            ::close(fd);
            failure = FromError(error);
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        // Checked once more, so a caller that gave up during a quick connect still gets GivenUp
        // rather than an open socket.
        if (!goOn()) {
            ::close(fd);
            ::freeaddrinfo(resolved.list);
            return stopped;
        }
        // Each packet is a few bytes that wait for their reply: none may wait for more.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The socket now belongs to impl_ until Close.
        impl_->fd = fd;
        ::freeaddrinfo(resolved.list);
        return std::nullopt;
    }
    ::freeaddrinfo(resolved.list);
    return failure;
}

TcpConnection::Transfer TcpConnection::Send(std::span<const std::uint8_t> bytes)
{
    if (impl_->fd == NoSocket)
        return Transfer{0, true};
    // send may take fewer bytes than given; the returned count tells the caller where to continue.
    const ssize_t sent = ::send(impl_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0)
        return Transfer{static_cast<std::size_t>(sent), false};
    // A would-block or interrupted send returns 0 with the flag clear, so the caller waits and
    // tries again. Any other error sets the flag, as a closed connection does above.
    const bool later = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return Transfer{0, !later};
}

TcpConnection::Transfer TcpConnection::Receive(std::span<std::uint8_t> buffer)
{
    if (impl_->fd == NoSocket)
        return Transfer{0, true};
    // The flag follows the same rule as in Send, and a read of 0 bytes means the peer ended its
    // side.
    const ssize_t got = ::recv(impl_->fd, buffer.data(), buffer.size(), 0);
    if (got > 0) {
        // A server that sends small writes with Nagle's algorithm holds the next one
        // until this side acknowledges the last; a delayed acknowledgement would cost
        // each reply up to 40 ms. Linux turns quick acknowledgements off again by itself.
        const int on = 1;
        ::setsockopt(impl_->fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        return Transfer{static_cast<std::size_t>(got), false};
    }
    if (got == 0)
        return Transfer{0, true};  // the peer closed
    const bool later = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return Transfer{0, !later};
}

std::size_t TcpConnection::Pending() const
{
    int count = 0;
    // FIONREAD gives the number of bytes ready to read now. A closed socket or a failing call
    // gives 0.
    if (impl_->fd == NoSocket || ::ioctl(impl_->fd, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

TcpConnection::Readiness TcpConnection::WaitReadable(std::chrono::nanoseconds limit)
{
    if (impl_->fd == NoSocket)
        return Readiness::Failed;
    const int events = WaitFor(impl_->fd, POLLIN, limit);
    if (events < 0 || (events & (POLLERR | POLLNVAL)) != 0)
        return Readiness::Failed;
    // A hang-up still leaves what arrived before it to read; the read then tells the end.
    return (events & (POLLIN | POLLHUP)) != 0 ? Readiness::Ready : Readiness::NotYet;
}

TcpConnection::Readiness TcpConnection::WaitWritable(std::chrono::nanoseconds limit)
{
    if (impl_->fd == NoSocket)
        return Readiness::Failed;
    const int events = WaitFor(impl_->fd, POLLOUT, limit);
    // Unlike a read, a hang-up fails writing, since nothing more can be sent.
    if (events < 0 || (events & (POLLERR | POLLNVAL | POLLHUP)) != 0)
        return Readiness::Failed;
    return (events & POLLOUT) != 0 ? Readiness::Ready : Readiness::NotYet;
}

}  // namespace serial
