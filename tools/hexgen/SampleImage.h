// A generated sample program image as Intel HEX: data records of 14-bit words
// from address 0, a configuration word and EEPROM data, which the host does not send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hexgen {

struct SampleShape {
    std::size_t records = 300;     // program data records
    std::size_t recordBytes = 16;  // data bytes per record, even, 2 to 16
    bool odd = false;              // every fifth record one byte short: an odd count
};

// Byte address of the configuration word and of the EEPROM data.
inline constexpr std::uint32_t ConfigAddress = 0x400E;
inline constexpr std::uint32_t EepromAddress = 0x4200;

// The program word at word address `address`: a fixed pattern of 14-bit values.
std::uint16_t SampleWord(std::size_t address);

// An error text when the shape cannot be made (records past 0x4000, a bad size).
std::string CheckShape(const SampleShape& shape);

// The whole file, CR LF lines; the shape must have passed CheckShape.
std::string MakeSampleHex(const SampleShape& shape);

}  // namespace hexgen
