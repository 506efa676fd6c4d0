// The COM-PORT-OPTION payloads this link sends, and the reading of the answers.
#include "serial/network/ComPortOption.h"

namespace serial::comport {

std::vector<std::uint8_t> Command(std::uint8_t code, std::uint8_t value)
{
    return {code, value};
}

// The rate goes most significant byte first: 19200 (0x00004B00) becomes SetBaudRate, 0x00, 0x00,
// 0x4B, 0x00.
std::vector<std::uint8_t> BaudRateCommand(std::uint32_t baud)
{
    return {SetBaudRate, static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
            static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
}

std::optional<Answer> ReadAnswer(std::span<const std::uint8_t> payload)
{
    // A server code is the client's code plus ServerOffset, so a first byte below 100 can be no
    // answer.
    if (payload.empty() || payload[0] < ServerOffset)
        return std::nullopt;
    // For example 101 is read back as SetBaudRate and 112 as PurgeData.
    const std::uint8_t command = static_cast<std::uint8_t>(payload[0] - ServerOffset);
    const std::span<const std::uint8_t> value = payload.subspan(1);
    if (command == NotifyLineState || command == NotifyModemState)
        return std::nullopt;
    // A baud answer must carry exactly four value bytes, read back most significant first, as
    // BaudRateCommand wrote them.
    if (command == SetBaudRate) {
        if (value.size() != 4)
            return std::nullopt;
        return Answer{command, static_cast<std::uint32_t>(value[0]) << 24 |
                                   static_cast<std::uint32_t>(value[1]) << 16 |
                                   static_cast<std::uint32_t>(value[2]) << 8 | value[3]};
    }
    // Every other answer carries exactly one value byte; any other length yields none.
    if (value.size() != 1)
        return std::nullopt;
    return Answer{command, value[0]};
}

}  // namespace serial::comport
