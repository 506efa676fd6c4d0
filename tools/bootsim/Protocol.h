// The bootloader side of the protocol: byte codes, packet limits and line timing.
// The host's codes come from the protocol itself, never from the host's own code.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace bootsim {

// Codes the host sends.
inline constexpr std::uint8_t CmdSearch = 0xEA;  // is a bootloader there?
inline constexpr std::uint8_t CmdWrite = 0xE3;   // first byte of a write packet
inline constexpr std::uint8_t CmdEnd = 0xED;     // end of the download

// Codes the bootloader sends.
inline constexpr std::uint8_t RepSearch = 0xEB;  // answer to CmdSearch
inline constexpr std::uint8_t RepWrite = 0xE7;   // first byte of the answer to a write packet
inline constexpr std::uint8_t RepOK = 0xE4;      // second byte of that answer; answer to CmdEnd

// Second byte of the answer to a write packet that was refused (not stored).
// Anything but RepOK is a failure for the host.
inline constexpr std::uint8_t RepRefused = 0xEE;
// The answer to CmdSearch under the wrong-search-byte fault.
inline constexpr std::uint8_t RepSearchWrong = 0xEC;

// Write packet: command, word address high and low, byte count, data checksum.
inline constexpr std::size_t WriteHeaderBytes = 5;
// The target's packet buffer holds the header and at most 36 data bytes (18 words).
inline constexpr std::size_t MaxDataBytes = 36;

// Program flash of a 14-bit PIC16: 0x2000 words.
inline constexpr std::size_t FlashWords = 0x2000;
inline constexpr std::uint16_t MaxWordValue = 0x3FFF;

// One byte on the wire at 19200 baud, 8N1: start bit, 8 data bits, stop bit.
inline constexpr std::chrono::nanoseconds ByteTime{520833};

}  // namespace bootsim
