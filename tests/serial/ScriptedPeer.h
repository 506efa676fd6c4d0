// A server on loopback for the network port's tests: it accepts one connection and
// answers as an RFC 2217 server would, or refuses, stays silent, answers wrongly or
// hangs up, as its script says. Its own reading of the client's bytes, kept apart
// from the port's decoder, so that the two check each other.
#pragma once

#include "tests/support/Flood.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serial_test {

struct PeerScript {
    bool telnet = true;              // false: a raw TCP peer that answers nothing
    bool acceptComPort = true;       // DO COM-PORT-OPTION to the client's WILL, else DONT
    bool acceptBinary = true;        // DO and WILL TRANSMIT-BINARY, else DONT and WONT
    bool answerSettings = true;      // answers each line setting with the value asked
    std::uint32_t answeredBaud = 0;  // the baud rate it answers with; 0: the one asked
    bool answerPurge = true;
    bool answerControl = false;          // answers SET-CONTROL of DTR and RTS, as many servers do not
    std::vector<std::uint8_t> stale;     // sent before each purge answer after the first, as old data
    std::vector<std::uint8_t> greeting;  // sent on accepting, before any answer
    bool hangUpAfterGreeting = false;    // then closes once the client has said something
};

class ScriptedPeer {
public:
    explicit ScriptedPeer(PeerScript script = {});
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Name(const char* scheme = "rfc2217") const;

    // Sends the bytes as they stand, in pieces of the given size with a pause between.
    void Send(const std::vector<std::uint8_t>& bytes, std::size_t piece = 0,
              std::chrono::milliseconds pause = std::chrono::milliseconds{0});
    // Closes the connection, as a server that went away.
    void HangUp();
    // Sends data without a pause from now on, beside its answers, until StopFlood.
    void StartFlood();
    void StopFlood() { flood_.reset(); }

    // Every byte the client sent, as it came.
    std::vector<std::uint8_t> Raw() const;
    // The client's data bytes alone, 0xFF undoubled and commands left out.
    std::vector<std::uint8_t> Data() const;
    // The COM port option commands the client sent, each as its payload.
    std::vector<std::vector<std::uint8_t>> Commands() const;
    // Waits until the client's data holds count bytes; false when the limit passed.
    bool WaitForData(std::size_t count, std::chrono::milliseconds limit) const;
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds limit) const;
    // How the client ended the connection: in order (its end of the stream after its
    // last bytes) or by a reset, which may drop bytes still on their way.
    enum class ClientEnd {
        None,
        InOrder,
        Reset
    };
    ClientEnd WaitForEnd(std::chrono::milliseconds limit) const;

private:
    void Serve();
    void Take(std::uint8_t byte);
    void Answer(const std::vector<std::uint8_t>& payload);
    void SendNow(const std::vector<std::uint8_t>& bytes);

    PeerScript script_;
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex sendMutex_;
    std::vector<std::uint8_t> raw_;
    std::vector<std::uint8_t> data_;
    std::vector<std::vector<std::uint8_t>> commands_;
    std::size_t purges_ = 0;
    ClientEnd end_ = ClientEnd::None;
    bool sawReset_ = false;
    // The reading of the client's stream: 0 data, 1 after IAC, 2 after a verb,
    // 3 after SB, 4 in a subnegotiation, 5 after IAC in one.
    int state_ = 0;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::thread thread_;
    std::unique_ptr<test_support::Flood> flood_;
};

}  // namespace serial_test
