// What a word address beyond program memory usually holds on a PIC16, for the texts
// that name what a download leaves out (the bootloader writes program memory only).
#pragma once

#include <cstdint>
#include <string_view>

namespace download {

enum class WordArea {
    Program,        // below word 0x2000: sent
    IdLocations,    // 0x2000 to 0x2003
    Configuration,  // 0x2007
    Eeprom,         // 0x2100 to 0x21FF, the HEX file's place for EEPROM data
    Other,          // any other word from 0x2000 on
};

inline constexpr std::uint32_t FirstIdWord = 0x2000;
inline constexpr std::uint32_t LastIdWord = 0x2003;
inline constexpr std::uint32_t ConfigurationWord = 0x2007;
inline constexpr std::uint32_t FirstEepromWord = 0x2100;
inline constexpr std::uint32_t LastEepromWord = 0x21FF;

WordArea AreaOf(std::uint32_t word);

// "program memory", "ID locations", "configuration word", "EEPROM data",
// "outside program memory".
std::string_view AreaName(WordArea area);

}  // namespace download
