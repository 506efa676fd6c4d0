// One TCP connection of a network port, one declaration for every platform:
// serial/network/posix/ and serial/network/win32/ each implement it. Never blocks:
// every wait is given its limit by the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace serial {

// How often a wait that the caller may give up asks whether to go on.
inline constexpr std::chrono::milliseconds WaitPollInterval{50};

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

class TcpConnection {
public:
    TcpConnection();
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Resolves the host and connects to the first of its addresses that answers, all
    // within the limit. A connection already made is closed first. While it waits,
    // keepWaiting (when given) is asked at least every WaitPollInterval; its false
    // gives the connection up.
    std::optional<ConnectFailure> Connect(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds limit,
                                          const std::function<bool()>& keepWaiting = {});
    bool IsOpen() const;
    // Ends the connection in order: this side's last bytes are followed by its end of
    // the stream, and what the peer still sends is read for at most drain, so that the
    // close is no reset, which could drop those last bytes on their way.
    void Close(std::chrono::milliseconds drain = std::chrono::milliseconds{0});

    // What one call moved: count bytes, or nothing when the system has no room or no
    // bytes just now; failed once the peer closed or the connection broke.
    struct Transfer {
        std::size_t count = 0;
        bool failed = false;
    };
    Transfer Send(std::span<const std::uint8_t> bytes);
    Transfer Receive(std::span<std::uint8_t> buffer);
    // Bytes that have arrived and wait to be read, as the system counts them now.
    std::size_t Pending() const;

    enum class Readiness { Ready, NotYet, Failed };
    // Waits at most the given time for bytes (or the peer's close) to read, or for room to send.
    Readiness WaitReadable(std::chrono::nanoseconds limit);
    Readiness WaitWritable(std::chrono::nanoseconds limit);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serial
