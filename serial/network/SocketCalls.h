// The socket calls that a TCP connection makes, one declaration for every platform:
// serial/network/posix/ and serial/network/win32/ each implement it; tests substitute their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace serial {

// A socket as the system numbers it (a descriptor, a Winsock SOCKET).
using Socket = std::intptr_t;
inline constexpr Socket NoSocket = -1;

// Why a connection could not be made, as the user reads it.
struct ConnectFailure {
    enum class Kind {
        UnknownHost,  // the name resolves to no address
        Refused,      // the host answered that nothing listens at the port
        NoAnswer,     // nothing came back within the limit
        GivenUp,      // the caller stopped waiting before the limit
        Other,
    };
    Kind kind = Kind::Other;
    std::string reason;  // "Connection refused", the system's words where it has them
};

// One address of a host, as the system's resolver gave it.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::vector<std::uint8_t> bytes;  // the system's socket address
};

// What a look-up of a host and port found.
struct Resolution {
    enum class Outcome {
        Found,
        NoName,   // no such name; asked for an address alone: the host is a name to look up
        Unknown,  // the resolver has no address for the host
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    std::string reason;                    // the resolver's words when nothing was found
    std::vector<SocketAddress> addresses;  // in the resolver's order
};

// A socket made for one address, or NoSocket and why not.
struct OpenedSocket {
    Socket socket = NoSocket;
    ConnectFailure failure;
};

// Where a connection attempt stands.
struct ConnectAttempt {
    enum class State {
        Connected,
        InProgress,
        Failed
    };
    State state = State::Failed;
    ConnectFailure failure;  // when failed
};

// What one call moved: count bytes, or nothing when the system has no room or no
// bytes just now; failed once the peer closed or the connection broke.
struct SocketTransfer {
    std::size_t count = 0;
    bool failed = false;
};

enum class SocketReadiness {
    Ready,
    NotYet,
    Failed
};

class SocketCalls {
public:
    virtual ~SocketCalls() = default;

    // Why the system's sockets cannot be used (Winsock, started once for the process, did
    // not start); empty when they can.
    virtual std::string StartProblem() = 0;
    // The stream addresses of a host and port. addressOnly: the host read as a numeric
    // address, never looked up. A look-up may block without limit; the caller runs it
    // on a thread of its own.
    virtual Resolution Resolve(const std::string& host, std::uint16_t port, bool addressOnly) = 0;
    // A non-blocking stream socket for the address.
    virtual OpenedSocket Open(const SocketAddress& address) = 0;
    // Starts connecting the socket to the address; never waits.
    virtual ConnectAttempt StartConnect(Socket socket, const SocketAddress& address) = 0;
    // Waits at most the limit for an attempt in progress to end.
    virtual ConnectAttempt WaitConnected(Socket socket, std::chrono::nanoseconds limit) = 0;
    // The failure of an attempt that ran out of time, in the system's words.
    virtual ConnectFailure TimedOut() = 0;
    // Each packet leaves at once, without waiting to be filled.
    virtual void SendAtOnce(Socket socket) = 0;
    // Sends this side's end of the stream; false when it could not.
    virtual bool EndSending(Socket socket) = 0;
    virtual void Close(Socket socket) = 0;

    virtual SocketTransfer Send(Socket socket, std::span<const std::uint8_t> bytes) = 0;
    virtual SocketTransfer Receive(Socket socket, std::span<std::uint8_t> buffer) = 0;
    // Bytes that have arrived and wait to be read, as the system counts them now.
    virtual std::size_t Pending(Socket socket) = 0;
    // Waits at most the limit for bytes (or the peer's close) to read, or for room to send.
    virtual SocketReadiness WaitReadable(Socket socket, std::chrono::nanoseconds limit) = 0;
    virtual SocketReadiness WaitWritable(Socket socket, std::chrono::nanoseconds limit) = 0;
};

// The calls of the running system; lives for the process.
SocketCalls& SystemSocketCalls();

}  // namespace serial
