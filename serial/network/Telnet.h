// The telnet layer of a network port: the command and option codes, the decoder
// that splits what arrives into data and commands, and the encoders of what goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace serial::telnet {

// Command bytes; each follows an IAC.
inline constexpr std::uint8_t IAC = 255;   // starts a command; doubled, a data byte 0xFF
inline constexpr std::uint8_t DONT = 254;  // asks the peer to stop using an option
inline constexpr std::uint8_t DO = 253;    // asks the peer to use an option
inline constexpr std::uint8_t WONT = 252;  // refuses, or stops using, an option
inline constexpr std::uint8_t WILL = 251;  // offers, or agrees to use, an option
inline constexpr std::uint8_t SB = 250;    // starts a subnegotiation
inline constexpr std::uint8_t SE = 240;    // ends a subnegotiation

// The options this side negotiates.
inline constexpr std::uint8_t OptionBinary = 0;  // TRANSMIT-BINARY: 8-bit data, no CR handling
inline constexpr std::uint8_t OptionSuppressGoAhead = 3;
inline constexpr std::uint8_t OptionComPort = 44;  // COM-PORT-OPTION: the serial line's settings

// A subnegotiation longer than this is no command of the COM port option; its
// bytes are dropped and it is handed on cut, marked as such.
inline constexpr std::size_t MaxSubnegotiation = 64;

// What the decoder found among the data, in the order it came.
class Sink {
public:
    virtual ~Sink() = default;
    // A run of data bytes, 0xFF already undoubled.
    virtual void Data(std::span<const std::uint8_t> bytes) = 0;
    // WILL, WONT, DO or DONT for an option.
    virtual void Negotiation(std::uint8_t verb, std::uint8_t option) = 0;
    // IAC SB option ... IAC SE; whole is false when it was longer than MaxSubnegotiation.
    virtual void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool whole) = 0;
};

// Splits the byte stream from the server into data and commands. Keeps its state
// across calls, so a command split over two reads is found whole. Other commands
// (NOP, GA, DM, AYT, ...) are consumed and dropped.
class Decoder {
public:
    void Feed(std::span<const std::uint8_t> bytes, Sink& sink);
    // Back to plain data, as on a new connection.
    void Reset();

private:
    enum class State {
        Data,
        Command,
        Option,
        SubOption,
        SubData,
        SubCommand
    };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t subOption_ = 0;
    bool subCut_ = false;
    std::vector<std::uint8_t> subPayload_;
};

// Appends data bytes with each 0xFF doubled.
void AppendData(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
// Appends IAC verb option.
void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
// Appends IAC SB option payload IAC SE, with each 0xFF of the payload doubled.
void AppendSubnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out);

}  // namespace serial::telnet
