// The telnet decoder's state machine and the encoders of data and commands.
#include "serial/network/Telnet.h"

namespace serial::telnet {

// Drops any half-read command or subnegotiation; verb_ and subOption_ are kept, because each is
// set again before use.
void Decoder::Reset()
{
    state_ = State::Data;
    subPayload_.clear();
    subCut_ = false;
}

void Decoder::Feed(std::span<const std::uint8_t> bytes, Sink& sink)
{
    // Data bytes are handed on as runs of the caller's buffer, not one by one; the run from
    // runStart is cut at each IAC and at the end of the buffer.
    std::size_t runStart = 0;  // the first byte of the data run in progress
    const auto flushRun = [&](std::size_t end) {
        // Only in the data state: a buffer that ends inside a command hands on nothing more, and
        // the command finishes in the next call.
        if (state_ == State::Data && end > runStart)
            sink.Data(bytes.subspan(runStart, end - runStart));
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
        case State::Data:
            if (byte == IAC) {
                flushRun(i);
                state_ = State::Command;
            }
            // Skips the runStart update so the run keeps growing; for A B IAC WILL 1 C the sink
            // gets AB, then the negotiation, then C.
            continue;  // the run goes on
        case State::Command:
            if (byte == IAC) {
                const std::uint8_t data = IAC;
                sink.Data(std::span(&data, 1));
                state_ = State::Data;
            } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == SB) {
                state_ = State::SubOption;
            } else {
                state_ = State::Data;  // a command without an option: nothing for the link
            }
            break;
        case State::Option:
            sink.Negotiation(verb_, byte);
            state_ = State::Data;
            break;
        case State::SubOption:
            subOption_ = byte;
            subPayload_.clear();
            subCut_ = false;
            state_ = State::SubData;
            break;
        case State::SubData:
            if (byte == IAC) {
                state_ = State::SubCommand;
            } else if (subPayload_.size() < MaxSubnegotiation) {
                subPayload_.push_back(byte);
            } else {
                subCut_ = true;
            }
            break;
        case State::SubCommand:
            if (byte == IAC) {
                if (subPayload_.size() < MaxSubnegotiation)
                    subPayload_.push_back(IAC);
                else
                    subCut_ = true;
                state_ = State::SubData;
            } else if (byte == SE) {
                // whole is false if any byte of this subnegotiation was dropped; subCut_ was
                // cleared when it started.
                sink.Subnegotiation(subOption_, subPayload_, !subCut_);
                subPayload_.clear();
                state_ = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished: it is dropped and
                // the command read as if it stood alone.
                subPayload_.clear();
                state_ = State::Command;
                // Steps back so the same byte is read again in the command state; at i = 0 the
                // unsigned wrap is undone by the loop's ++i, and runStart lands on that byte.
                --i;
            }
            break;
        }
        runStart = i + 1;
    }
    flushRun(bytes.size());
}

void AppendData(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out)
{
    for (const std::uint8_t byte : bytes) {
        out.push_back(byte);
        // Doubling keeps a data 0xFF from starting a command: {0x41, 0xFF} becomes {0x41, 0xFF,
        // 0xFF}.
        if (byte == IAC)
            out.push_back(IAC);
    }
}

void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out)
{
    out.insert(out.end(), {IAC, verb, option});
}

void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out)
{
    out.insert(out.end(), {IAC, SB, option});
    AppendData(payload, out);
    out.insert(out.end(), {IAC, SE});
}

}  // namespace serial::telnet
