// The telnet COM-PORT-OPTION (RFC 2217) as this link uses it: the commands that set
// the server's serial line to 19200 baud 8N1 without flow control, move DTR and RTS,
// purge its buffers, and the reading of the server's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace serial::comport {

// Commands from the client; the server answers each with its code plus ServerOffset.
inline constexpr std::uint8_t SetBaudRate = 1;
inline constexpr std::uint8_t SetDataSize = 2;
inline constexpr std::uint8_t SetParity = 3;
inline constexpr std::uint8_t SetStopSize = 4;
inline constexpr std::uint8_t SetControl = 5;
inline constexpr std::uint8_t NotifyLineState = 6;   // server only: a change of the line state
inline constexpr std::uint8_t NotifyModemState = 7;  // server only: a change of the modem lines
inline constexpr std::uint8_t PurgeData = 12;
inline constexpr std::uint8_t ServerOffset = 100;

// Values of the commands above.
inline constexpr std::uint32_t LinkBaudRate = 19200;
inline constexpr std::uint8_t DataSize8 = 8;
inline constexpr std::uint8_t ParityNone = 1;
inline constexpr std::uint8_t StopSize1 = 1;
inline constexpr std::uint8_t ControlNoFlow = 1;
inline constexpr std::uint8_t ControlDtrOn = 8;
inline constexpr std::uint8_t ControlDtrOff = 9;
inline constexpr std::uint8_t ControlRtsOn = 11;
inline constexpr std::uint8_t ControlRtsOff = 12;
inline constexpr std::uint8_t PurgeBoth = 3;  // the server's receive and transmit buffers

// The subnegotiation payload of a command: its code and value, the baud rate as
// four bytes, most significant first.
std::vector<std::uint8_t> Command(std::uint8_t code, std::uint8_t value);
std::vector<std::uint8_t> BaudRateCommand(std::uint32_t baud);

// A server's answer: the command it answers and the value it holds now.
struct Answer {
    std::uint8_t command = 0;  // the client's code the answer belongs to
    std::uint32_t value = 0;   // a byte value, or the baud rate
};
// A COM-PORT-OPTION subnegotiation from the server as an answer to one of the
// client's commands; none for a notification or what is no answer.
std::optional<Answer> ReadAnswer(std::span<const std::uint8_t> payload);

}  // namespace serial::comport
