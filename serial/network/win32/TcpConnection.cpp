// The TCP connection over Winsock: non-blocking throughout, waits by select, which
// also tells a failed connection attempt (WSAPoll does not on every Windows).
#include "serial/network/TcpConnection.h"

#include "serial/network/BoundedCall.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the process and left running until it ends.
bool StartWinsock()
{
    // The static is initialized once even when several threads call at the same time. A failed
    // start is remembered and not tried again.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

timeval ToTimeval(std::chrono::nanoseconds limit)
{
    // Rounds up to whole microseconds, so a positive limit never becomes a zero wait: 1,500 ns
    // gives 2 µs, and 1,000 ns gives 1 µs. Negative limits become 0.
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(limit, std::chrono::nanoseconds::zero()) + std::chrono::nanoseconds(999));
    // select takes seconds and microseconds apart, so 2,500,000 µs becomes 2 s and 500,000 µs.
    return timeval{static_cast<long>(micro.count() / 1000000), static_cast<long>(micro.count() % 1000000)};
}

std::string ErrorText(int error)
{
    char* text = nullptr;
    // Asks the system for the text of the code, in a buffer the system allocates and that
    // LocalFree must release.
    const DWORD size = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPSTR>(&text), 0,
                                        nullptr);
    // A code without system text becomes "error" followed by its number.
    std::string message = size > 0 && text != nullptr ? std::string(text, size) : "error " + std::to_string(error);
    if (text != nullptr)
        ::LocalFree(text);
    // System texts end in a period and a line break. These are trimmed so the text can sit inside
    // a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message;
}

ConnectFailure Failure(ConnectFailure::Kind kind, std::string reason) { return ConnectFailure{kind, std::move(reason)}; }

// Maps a Winsock error to a failure kind. A refusal and a timeout get their own kinds; every other
// code is Other.
ConnectFailure FromError(int error)
{
    switch (error) {
    case WSAECONNREFUSED: return Failure(ConnectFailure::Kind::Refused, ErrorText(error));
    case WSAETIMEDOUT: return Failure(ConnectFailure::Kind::NoAnswer, ErrorText(error));
    default: return Failure(ConnectFailure::Kind::Other, ErrorText(error));
    }
}

// status is the getaddrinfo return code. list is set only when status is 0 and must then be freed
// once with freeaddrinfo.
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
    // The port goes as decimal text, so AI_NUMERICSERV skips any service lookup. flags may add
    // AI_NUMERICHOST.
    hints.ai_flags = AI_NUMERICSERV | flags;
    Resolved resolved;
    resolved.status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &resolved.list);
    return resolved;
}

// These codes mean the call could not finish yet, not that the connection failed; callers wait and
// try again.
bool WouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS; }

}  // namespace

class TcpConnection::Impl {
public:
    // INVALID_SOCKET while closed; every method tests for it first.
    SOCKET socket = INVALID_SOCKET;
};

TcpConnection::TcpConnection() : impl_(std::make_unique<Impl>()) {}

TcpConnection::~TcpConnection() { Close(); }

bool TcpConnection::IsOpen() const { return impl_->socket != INVALID_SOCKET; }

void TcpConnection::Close(std::chrono::milliseconds drain)
{
    if (impl_->socket == INVALID_SOCKET)
        return;
    // With a positive drain, sending is ended first. Reads then discard incoming data until the
    // peer ends, a read fails, or drain runs out. A failed shutdown closes the socket at once.
    if (drain.count() > 0 && ::shutdown(impl_->socket, SD_SEND) == 0) {
        const auto deadline = Clock::now() + drain;
        char discarded[512];
        // The time left is taken again on each pass, so every wait ends at the one deadline.
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            const Readiness ready = WaitReadable(deadline - now);
            if (ready == Readiness::Failed)
                break;
            if (ready == Readiness::NotYet)
                continue;
            const int got = ::recv(impl_->socket, discarded, sizeof discarded, 0);
            // A would-block code only means there is nothing to read yet, so the loop goes on.
            if (got == 0 || (got < 0 && !WouldBlock(::WSAGetLastError())))
                break;  // the peer has ended its side too
        }
    }
    ::closesocket(impl_->socket);
    // Reset so a second Close and the destructor do nothing.
    impl_->socket = INVALID_SOCKET;
}

std::optional<ConnectFailure> TcpConnection::Connect(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds limit,
                                                     const std::function<bool()>& keepWaiting)
{
    Close();
    // Winsock must be running before getaddrinfo or socket is called.
    if (!StartWinsock())
        return Failure(ConnectFailure::Kind::Other, "Winsock could not be started");
    // One deadline covers the lookup and every address tried.
    const auto deadline = Clock::now() + limit;
    bool givenUp = false;
    // Once keepWaiting has returned false, givenUp stays set and keepWaiting is not called again.
    // An empty keepWaiting never gives up.
    const auto goOn = [&] {
        givenUp = givenUp || (keepWaiting && !keepWaiting());
        return !givenUp;
    };
    const ConnectFailure stopped = Failure(ConnectFailure::Kind::GivenUp, "given up");
    Resolved resolved = Resolve(host, port, AI_NUMERICHOST);
    // Only a host that is not a literal address gets the full lookup, bounded by limit.
    if (resolved.status == EAI_NONAME) {
        // The second callable frees the list of a Resolved passed to it when its status is 0. goOn
        // is passed only when keepWaiting was given.
        std::optional<Resolved> named = CallWithin<Resolved>(
            limit, [host, port] { return Resolve(host, port, 0); },
            [](Resolved& late) {
                if (late.status == 0)
                    ::freeaddrinfo(late.list);
            },
            keepWaiting ? std::function<bool()>(goOn) : std::function<bool()>{}, WaitPollInterval);
        // A result that came anyway is freed before the give-up is reported.
        if (givenUp) {
            if (named && named->status == 0)
                ::freeaddrinfo(named->list);
            return stopped;
        }
        if (!named)
            return Failure(ConnectFailure::Kind::NoAnswer, "the name " + host + " did not resolve in time");
        // resolved now owns the list, and each return below frees it.
        resolved = *named;
    }
    if (resolved.status != 0) {
        // Winsock may report a missing host with its own codes as well as the EAI ones; each of
        // these counts as UnknownHost.
        const bool unknown = resolved.status == EAI_NONAME || resolved.status == WSAHOST_NOT_FOUND ||
                             resolved.status == EAI_FAIL || resolved.status == WSANO_DATA;
        return Failure(unknown ? ConnectFailure::Kind::UnknownHost : ConnectFailure::Kind::Other,
                       ErrorText(resolved.status));
    }

    // Kept only for an empty list. Each failed address overwrites it, so the last error is
    // returned.
    ConnectFailure failure = Failure(ConnectFailure::Kind::UnknownHost, "no address");
    for (const addrinfo* address = resolved.list; address != nullptr; address = address->ai_next) {
        const SOCKET socket = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (socket == INVALID_SOCKET) {
            failure = FromError(::WSAGetLastError());
            continue;
        }
        // Winsock sockets start out blocking. Switching to non-blocking makes connect return
        // WSAEWOULDBLOCK and lets the wait keep to the deadline.
        u_long nonBlocking = 1;
        ::ioctlsocket(socket, FIONBIO, &nonBlocking);
        int error = 0;
        if (::connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
            error = ::WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                fd_set writable;
                fd_set failed;
                // In slices, so that the caller may give up between them.
                int ready = 0;
                do {
                    // select removes sockets that are not ready from its sets, so both sets are
                    // filled anew before each wait.
                    FD_ZERO(&writable);
                    FD_ZERO(&failed);
                    FD_SET(socket, &writable);
                    FD_SET(socket, &failed);
                    // Each slice lasts at most WaitPollInterval or the time left. With, say, 100
                    // ms and 250 ms left, the waits are 100, 100 and 50 ms.
                    timeval time = ToTimeval(std::min<Clock::duration>(deadline - Clock::now(), WaitPollInterval));
                    // Winsock ignores the first argument. A failed attempt shows in the exception
                    // set, and a finished one in the write set.
                    ready = ::select(0, nullptr, &writable, &failed, &time);
                } while (ready == 0 && Clock::now() < deadline && goOn());
                if (givenUp) {
                    ::closesocket(socket);
                    ::freeaddrinfo(resolved.list);
                    return stopped;
                }
                // No socket ready by the deadline is a timeout. A socket in the failed set takes
                // its error from SO_ERROR, and a writable one is connected.
                int size = sizeof error;
                if (ready == 0)
                    error = WSAETIMEDOUT;
                else if (ready < 0)
                    error = ::WSAGetLastError();
                else if (FD_ISSET(socket, &failed))
                    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
                else
                    error = 0;
            }
        }
        // A failed address leads to the next one unless the deadline has passed.
        if (error != 0) {
            ::closesocket(socket);
            failure = FromError(error);
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        // Checked once more, so a caller that gave up gets GivenUp rather than an open socket.
        if (!goOn()) {
            ::closesocket(socket);
            ::freeaddrinfo(resolved.list);
            return stopped;
        }
        // Each packet is a few bytes that wait for their reply: none may wait for more.
        const BOOL on = TRUE;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // The socket now belongs to impl_ until Close.
        impl_->socket = socket;
        ::freeaddrinfo(resolved.list);
        return std::nullopt;
    }
    ::freeaddrinfo(resolved.list);
    return failure;
}

TcpConnection::Transfer TcpConnection::Send(std::span<const std::uint8_t> bytes)
{
    if (impl_->socket == INVALID_SOCKET)
        return Transfer{0, true};
    // Winsock raises no signal when the peer is gone, so a plain send simply fails with an error
    // code. It may take fewer bytes than given.
    const int sent = ::send(impl_->socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
    if (sent >= 0)
        return Transfer{static_cast<std::size_t>(sent), false};
    // Would-block codes give 0 with the flag clear, for a retry; other errors set the flag.
    return Transfer{0, !WouldBlock(::WSAGetLastError())};
}

TcpConnection::Transfer TcpConnection::Receive(std::span<std::uint8_t> buffer)
{
    if (impl_->socket == INVALID_SOCKET)
        return Transfer{0, true};
    // A read of 0 bytes means the peer ended its side; otherwise the flag follows the same rule as
    // in Send.
    const int got = ::recv(impl_->socket, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (got > 0)
        return Transfer{static_cast<std::size_t>(got), false};
    if (got == 0)
        return Transfer{0, true};  // the peer closed
    return Transfer{0, !WouldBlock(::WSAGetLastError())};
}

std::size_t TcpConnection::Pending() const
{
    u_long count = 0;
    // FIONREAD gives the bytes ready now. A closed socket or a failing call gives 0.
    if (impl_->socket == INVALID_SOCKET || ::ioctlsocket(impl_->socket, FIONREAD, &count) != 0)
        return 0;
    return static_cast<std::size_t>(count);
}

TcpConnection::Readiness TcpConnection::WaitReadable(std::chrono::nanoseconds limit)
{
    if (impl_->socket == INVALID_SOCKET)
        return Readiness::Failed;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(impl_->socket, &readable);
    timeval time = ToTimeval(limit);
    // The wait is bounded by limit, rounded up to whole microseconds.
    const int ready = ::select(0, &readable, nullptr, nullptr, &time);
    if (ready < 0)
        return Readiness::Failed;
    // A closed connection reads as ready; the read then tells the end.
    return ready > 0 ? Readiness::Ready : Readiness::NotYet;
}

TcpConnection::Readiness TcpConnection::WaitWritable(std::chrono::nanoseconds limit)
{
    if (impl_->socket == INVALID_SOCKET)
        return Readiness::Failed;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(impl_->socket, &writable);
    timeval time = ToTimeval(limit);
    const int ready = ::select(0, nullptr, &writable, nullptr, &time);
    // Only an error in select itself gives Failed.
    if (ready < 0)
        return Readiness::Failed;
    return ready > 0 ? Readiness::Ready : Readiness::NotYet;
}

}  // namespace serial
