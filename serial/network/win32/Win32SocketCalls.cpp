// The socket calls over Winsock: non-blocking throughout, waits by select, which
// also tells a failed connection attempt (WSAPoll does not on every Windows).
#include "serial/network/SocketCalls.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

namespace serial {
namespace {

// Winsock is started once for the process and left running until it ends.
bool StartWinsock()
{
    // The static is initialized once even when called from several threads. A failed start is kept
    // and not retried.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

timeval ToTimeval(std::chrono::nanoseconds limit)
{
    // Rounds up to whole microseconds, so a positive limit is never a zero wait: 1,500 ns gives 2
    // µs. Negative limits give 0.
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(limit, std::chrono::nanoseconds::zero()) + std::chrono::nanoseconds(999));
    return timeval{static_cast<long>(micro.count() / 1000000), static_cast<long>(micro.count() % 1000000)};
}

std::string ErrorText(int error)
{
    char* text = nullptr;
    // Gets the system text for the code, in a buffer the system allocates and LocalFree releases.
    const DWORD size = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message =
        size > 0 && text != nullptr ? std::string(text, size) : "error " + std::to_string(error);
    if (text != nullptr)
        ::LocalFree(text);
    // The trailing period and line break are trimmed so the text can sit inside a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message;
}

// A refusal and a timeout get their own kinds; every other code is Other.
ConnectFailure FromError(int error)
{
    switch (error) {
    case WSAECONNREFUSED: return ConnectFailure{ConnectFailure::Kind::Refused, ErrorText(error)};
    case WSAETIMEDOUT: return ConnectFailure{ConnectFailure::Kind::NoAnswer, ErrorText(error)};
    default: return ConnectFailure{ConnectFailure::Kind::Other, ErrorText(error)};
    }
}

// A finished attempt that failed, carrying the kind and text for the error.
ConnectAttempt Failed(int error)
{
    return ConnectAttempt{ConnectAttempt::State::Failed, FromError(error)};
}

// Codes meaning the call must be tried again later, not a failure.
bool WouldBlock(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}

// Socket carries the Winsock handle as a number; this turns it back into a SOCKET.
SOCKET Handle(Socket socket)
{
    return static_cast<SOCKET>(socket);
}

class Win32SocketCalls final : public SocketCalls {
public:
    // Empty when Winsock is running; otherwise, the reason it is not.
    std::string StartProblem() override
    {
        return StartWinsock() ? std::string{} : "Winsock could not be started";
    }

    Resolution Resolve(const std::string& host, std::uint16_t port, bool addressOnly) override
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // addressOnly adds AI_NUMERICHOST, so a host name is refused with EAI_NONAME instead of
        // being looked up.
        hints.ai_flags = AI_NUMERICSERV | (addressOnly ? AI_NUMERICHOST : 0);
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
        Resolution resolution;
        if (status != 0) {
            // NoName is kept apart from Unknown. With addressOnly, NoName is what a host name
            // gives.
            const bool unknown = status == WSAHOST_NOT_FOUND || status == EAI_FAIL || status == WSANO_DATA;
            resolution.outcome = status == EAI_NONAME ? Resolution::Outcome::NoName
                                 : unknown            ? Resolution::Outcome::Unknown
                                                      : Resolution::Outcome::Failed;
            resolution.reason = ErrorText(status);
            return resolution;
        }
        resolution.outcome = Resolution::Outcome::Found;
        // Each address is copied as raw bytes with its family, type and protocol. The list is then
        // freed, so no addrinfo outlives this call.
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
        // Winsock sockets start out blocking. FIONBIO below makes them non-blocking, so
        // StartConnect returns at once.
        const SOCKET socket = ::socket(address.family, address.type, address.protocol);
        // On failure the Socket is NoSocket and the failure holds the error.
        if (socket == INVALID_SOCKET)
            return OpenedSocket{NoSocket, FromError(::WSAGetLastError())};
        u_long nonBlocking = 1;
        ::ioctlsocket(socket, FIONBIO, &nonBlocking);
        return OpenedSocket{static_cast<Socket>(socket), {}};
    }

    ConnectAttempt StartConnect(Socket socket, const SocketAddress& address) override
    {
        sockaddr_storage storage{};
        // The bytes are copied into a sockaddr_storage, which is sized and aligned for any address
        // family. A longer byte list is cut to its size.
        const std::size_t size = std::min(address.bytes.size(), sizeof storage);
        std::memcpy(&storage, address.bytes.data(), size);
        if (::connect(Handle(socket), reinterpret_cast<const sockaddr*>(&storage), static_cast<int>(size)) ==
            0)
            return ConnectAttempt{ConnectAttempt::State::Connected, {}};
        const int error = ::WSAGetLastError();
        // WSAEWOULDBLOCK means the attempt goes on, and WaitConnected then tells how it ends.
        if (error == WSAEWOULDBLOCK)
            return ConnectAttempt{ConnectAttempt::State::InProgress, {}};
        return Failed(error);
    }

    // One bounded wait. InProgress means the time ran out, and the caller may call again.
    ConnectAttempt WaitConnected(Socket socket, std::chrono::nanoseconds limit) override
    {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(Handle(socket), &writable);
        FD_SET(Handle(socket), &failed);
        timeval time = ToTimeval(limit);
        // Winsock ignores the first argument. A failed attempt shows in the exception set, and a
        // finished one in the write set.
        const int ready = ::select(0, nullptr, &writable, &failed, &time);
        if (ready == 0)
            return ConnectAttempt{ConnectAttempt::State::InProgress, {}};
        if (ready < 0)
            return Failed(::WSAGetLastError());
        if (FD_ISSET(Handle(socket), &failed)) {
            int error = 0;
            int size = sizeof error;
            ::getsockopt(Handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
            // A socket in the failed set whose SO_ERROR reads 0 counts as connected.
            if (error != 0)
                return Failed(error);
        }
        return ConnectAttempt{ConnectAttempt::State::Connected, {}};
    }

    // The same NoAnswer failure that a system timeout gives, for a caller whose own deadline has
    // passed.
    ConnectFailure TimedOut() override { return FromError(WSAETIMEDOUT); }

    // Turns off the delay of small writes, so each packet goes out without waiting for more.
    void SendAtOnce(Socket socket) override
    {
        const BOOL on = TRUE;
        ::setsockopt(Handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }

    // Ends this side's sending only; receiving still works.
    bool EndSending(Socket socket) override { return ::shutdown(Handle(socket), SD_SEND) == 0; }

    void Close(Socket socket) override { ::closesocket(Handle(socket)); }

    // Winsock raises no signal when the peer is gone. send may take fewer bytes than given.
    // Would-block codes give 0 with the flag clear, and other errors set the flag.
    SocketTransfer Send(Socket socket, std::span<const std::uint8_t> bytes) override
    {
        const int sent = ::send(Handle(socket), reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int>(bytes.size()), 0);
        if (sent >= 0)
            return SocketTransfer{static_cast<std::size_t>(sent), false};
        return SocketTransfer{0, !WouldBlock(::WSAGetLastError())};
    }

    SocketTransfer Receive(Socket socket, std::span<std::uint8_t> buffer) override
    {
        const int got = ::recv(Handle(socket), reinterpret_cast<char*>(buffer.data()),
                               static_cast<int>(buffer.size()), 0);
        if (got > 0)
            return SocketTransfer{static_cast<std::size_t>(got), false};
        if (got == 0)
            return SocketTransfer{0, true};  // the peer closed
        return SocketTransfer{0, !WouldBlock(::WSAGetLastError())};
    }

    // Bytes ready to read now; a failing call gives 0.
    std::size_t Pending(Socket socket) override
    {
        u_long count = 0;
        if (::ioctlsocket(Handle(socket), FIONREAD, &count) != 0)
            return 0;
        return static_cast<std::size_t>(count);
    }

    SocketReadiness WaitReadable(Socket socket, std::chrono::nanoseconds limit) override
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Handle(socket), &readable);
        timeval time = ToTimeval(limit);
        const int ready = ::select(0, &readable, nullptr, nullptr, &time);
        if (ready < 0)
            return SocketReadiness::Failed;
        // A closed connection reads as ready; the read then tells the end.
        return ready > 0 ? SocketReadiness::Ready : SocketReadiness::NotYet;
    }

    SocketReadiness WaitWritable(Socket socket, std::chrono::nanoseconds limit) override
    {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(Handle(socket), &writable);
        timeval time = ToTimeval(limit);
        const int ready = ::select(0, nullptr, &writable, nullptr, &time);
        if (ready < 0)
            return SocketReadiness::Failed;
        // Only an error in select itself gives Failed.
        return ready > 0 ? SocketReadiness::Ready : SocketReadiness::NotYet;
    }
};

}  // namespace

// One instance for the process, created on the first call and shared by every caller.
SocketCalls& SystemSocketCalls()
{
    static Win32SocketCalls calls;
    return calls;
}

}  // namespace serial
