// The bootloader's byte codes and the sizes of its write packet.
// Every byte the engine sends or expects is named here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace download {

inline constexpr std::uint8_t CmdSearch = 0xEA;  // host: is a bootloader there?
inline constexpr std::uint8_t RepSearch = 0xEB;  // bootloader: the one-byte answer to CmdSearch
inline constexpr std::uint8_t CmdWrite = 0xE3;   // host: first byte of a write packet
inline constexpr std::uint8_t RepWrite = 0xE7;   // bootloader: first byte of the answer to a write packet
inline constexpr std::uint8_t RepOK = 0xE4;   // bootloader: second byte of that answer; the answer to CmdEnd
inline constexpr std::uint8_t CmdEnd = 0xED;  // host: end of the download

inline constexpr std::size_t PacketHeaderSize = 5;  // command, word address (2), byte count, checksum
inline constexpr std::size_t MaxPacketData = 36;    // data bytes one packet carries at most (18 words)
inline constexpr std::size_t PacketBufferSize = PacketHeaderSize + MaxPacketData;  // 41
inline constexpr std::size_t SplitWords =
    8;  // longer records are cut where their word address is a multiple of this
inline constexpr std::uint16_t FirstUnsentWord =
    0x2000;  // packets at this word address or above are not sent

}  // namespace download
