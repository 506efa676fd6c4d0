// One TCP connection of a network port: the steps of making and ending it, written
// once over the platform's socket calls (serial/network/SocketCalls.h). Never blocks:
// every wait is given its limit by the caller.
#pragma once

#include "serial/network/SocketCalls.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace serial {

// How often a wait that the caller may give up asks whether to go on.
inline constexpr std::chrono::milliseconds WaitPollInterval{50};

class TcpConnection {
public:
    explicit TcpConnection(SocketCalls& calls = SystemSocketCalls());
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
    bool IsOpen() const { return socket_ != NoSocket; }
    // Ends the connection in order: this side's last bytes are followed by its end of
    // the stream, and what the peer still sends is read for at most drain, so that the
    // close is no reset, which could drop those last bytes on their way.
    void Close(std::chrono::milliseconds drain = std::chrono::milliseconds{0});

    using Transfer = SocketTransfer;
    Transfer Send(std::span<const std::uint8_t> bytes);
    Transfer Receive(std::span<std::uint8_t> buffer);
    // Bytes that have arrived and wait to be read, as the system counts them now.
    std::size_t Pending() const;

    using Readiness = SocketReadiness;
    // Waits at most the given time for bytes (or the peer's close) to read, or for room to send.
    Readiness WaitReadable(std::chrono::nanoseconds limit);
    Readiness WaitWritable(std::chrono::nanoseconds limit);

private:
    SocketCalls& calls_;
    Socket socket_ = NoSocket;
};

}  // namespace serial
