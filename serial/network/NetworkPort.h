// The port operations over a network connection to a serial port elsewhere: telnet
// with the COM port option (rfc2217://HOST:PORT, as ser2net serves it) or raw TCP
// (socket://HOST:PORT). Keeps every rule of serial::Port, the read timing included.
#pragma once

#include "serial/Port.h"
#include "serial/Timeouts.h"
#include "serial/network/NetworkName.h"
#include "serial/network/TcpConnection.h"
#include "serial/network/Telnet.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace serial {

// Limits of the opening, on this host's clock.
inline constexpr std::chrono::milliseconds ConnectLimit{3000};  // name, connection
inline constexpr std::chrono::milliseconds OptionsLimit{1000};  // options, line settings, purge
inline constexpr std::chrono::milliseconds CloseLimit{200};     // the server's end of the stream at a close

class NetworkPort final : public Port, private telnet::Sink {
public:
    NetworkPort();
    ~NetworkPort() override;
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    OpenResult OpenCom(const std::string& name) override;
    void CloseCom() override;
    void SelectTimeouts(const CommTimeouts& profile) override;
    bool PurgeCom() override;
    void WriteCom(std::span<const std::uint8_t> bytes) override;
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override;
    void SetDTR() override;
    void ClearDTR() override;
    void SetRTS() override;
    void ClearRTS() override;
    std::string OpenFailureDetail() const override { return failureDetail_; }
    // The connection dropped: the server went away or closed it.
    bool DeviceGone() const override { return gone_; }
    void SetOpeningWait(std::function<bool()> keepWaiting) override { openingWait_ = std::move(keepWaiting); }
    bool OpeningGivenUp() const override { return givenUp_; }

    bool HoldsPort() const override { return connection_.IsOpen(); }

private:
    // Where each side stands on one option.
    enum class Stance {
        Off,
        Asked,
        On
    };
    struct OptionState {
        Stance local = Stance::Off;   // this side uses it (WILL)
        Stance remote = Stance::Off;  // the server uses it (DO)
        bool answeredLocal = false;   // a refusal already sent, so that none repeats
        bool answeredRemote = false;
    };
    static constexpr std::size_t OptionCount = 3;

    void Data(std::span<const std::uint8_t> bytes) override;
    void Negotiation(std::uint8_t verb, std::uint8_t option) override;
    void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool whole) override;

    OptionState* Option(std::uint8_t option);
    OpenResult Negotiate(std::chrono::steady_clock::time_point deadline);
    OpenResult Fail(OpenResult result, std::string detail);
    // Takes in what arrived, waiting until the deadline for the first of it; a
    // connection found closed or broken is gone.
    void TakeIn(std::chrono::steady_clock::time_point deadline);
    // Reads what has arrived by now and nothing that comes later, so that a peer that
    // never stops sending cannot hold the caller; decoded when kept, else dropped.
    void ReceiveArrived(bool keep);
    // Asks the opening's question between its waits; false once it said no or the
    // port was closed meanwhile.
    bool KeepOpening();
    // Bytes received: decoded (or, raw, kept as data), and any negotiation answered.
    void Take(std::span<const std::uint8_t> bytes);
    // Takes in until the condition holds or the deadline passes; the condition's value.
    template <typename Condition>
    bool TakeInUntil(std::chrono::steady_clock::time_point deadline, Condition done);
    // Sends the bytes whole within the limit; a connection that fails is gone.
    void Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds limit);
    void SendReplies();
    void SendComPortCommand(const std::vector<std::uint8_t>& command);
    std::string Who() const;

    TcpConnection connection_;
    telnet::Decoder decoder_;
    std::string shownName_;  // the name as given, for the messages
    NetworkName name_;
    bool telnet_ = false;
    std::array<OptionState, OptionCount> options_{};
    std::vector<std::uint8_t> replies_;  // negotiation answers waiting to be sent
    std::deque<std::uint8_t> received_;  // data bytes not yet read
    bool opening_ = false;
    std::string openingText_;  // what the server said while the port was opening
    // Purges sent and not yet confirmed: what the server sent before it purged is stale.
    std::size_t purgesPending_ = 0;
    std::array<std::optional<std::uint32_t>, 16> answers_{};  // the server's last answer to each command
    CommTimeouts timeouts_ = LinkTimeouts;
    bool gone_ = false;
    std::function<bool()> openingWait_;
    bool givenUp_ = false;  // the last opening ended because the question said no
    std::string failureDetail_;
};

}  // namespace serial
