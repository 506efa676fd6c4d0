// What the download engine needs of whoever runs it: the window, or a terminal.
// The engine reaches the user, the progress bar and the event loop only through this.
#pragma once

#include "download/Messages.h"
#include "download/RunOutcome.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace download {

// One write packet's exchange as it ended, for a front end that tells each record.
struct PacketExchange {
    std::int64_t line = 0;          // the record's line in the file, from 1; 0 when sent on its own
    std::uint32_t wordAddress = 0;  // the packet's first word
    std::size_t dataBytes = 0;      // its data bytes
    std::array<std::uint8_t, 2> reply{};
    std::size_t replyLength =
        0;                   // bytes that came back: 0, no reply at all; 1, the second never came in time
    bool wrongByte = false;  // a byte that came is not the one the reply has there
    bool right = false;
    bool portGone = false;      // the port reported a hang-up or an I/O error meanwhile
    bool lastOfRecord = false;  // no packet of the record is sent after this one
};

class Host {
public:
    virtual ~Host() = default;

    // Replaces the whole text of the information window with the message's text.
    virtual void ShowMessage(const Message& message) = 0;
    // Sets the progress bar, 0 to 100.
    virtual void SetProgress(int position) = 0;
    // Handles every pending window event and returns when none is left.
    virtual void PumpEvents() = 0;
    // Returns after one 250 ms tick of the pulse timer, with events handled meanwhile.
    // Throws RunError("Not enough timers available") when the timer cannot start.
    virtual void PulseWait() = 0;
    // The port name a run opens, read once when it opens the port.
    virtual std::string PortName() = 0;
    // A detail line for the person at the terminal (why a port did not open).
    virtual void ShowDiagnostic(std::string_view line) = 0;
    // Why the run does not open the port of that name even if it is there (the
    // window keeps off the kernel's console), as a detail line; empty: it may open it.
    // A refused port ends the run as one that did not open.
    virtual std::string PortRefusal(const std::string& /*name*/) { return {}; }

    // Events for a front end that reports more than the window shows; the window
    // ignores them.
    // The bootloader has answered and the writing of the file begins.
    virtual void WritingStarted() {}
    // The first pass has counted the file's lines; the second, which sends them, begins.
    virtual void LinesCounted(std::int64_t /*lines*/) {}
    // A write packet of that many bytes goes to the port.
    virtual void PacketSent(std::size_t /*bytes*/) {}
    // A write packet at word 0x2000 or above, acknowledged without an exchange:
    // the bootloader never sees it. Its start word address only.
    virtual void PacketNotSent(std::uint32_t /*wordAddress*/) {}
    // A command/reply exchange has ended: right is true for the right reply.
    virtual void ExchangeDone(bool /*right*/) {}
    // And when that exchange was a write packet's, what it carried and what came back.
    virtual void PacketExchanged(const PacketExchange& /*exchange*/) {}
    // The run has come to its end, after its final message, before the port closes.
    virtual void RunEnded(RunOutcome /*outcome*/) {}
};

}  // namespace download
