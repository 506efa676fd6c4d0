// Where and how a board's serial number goes into its image, as the command line
// gives it: the first of the words the image reserves, their count and the form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cli {

enum class SerialFormat {
    Retlw,       // one byte of the number a word, low byte first, as RETLW k (0x34kk)
    Word,        // 14 bits of the number a word, low bits first
    AsciiRetlw,  // the digits as ASCII characters, first digit first, as RETLW
};

inline constexpr std::uint16_t RetlwOpcode = 0x3400;
inline constexpr std::uint32_t ProgramWords = 0x2000;  // the bootloader writes words below this only
inline constexpr std::size_t DefaultSerialWords = 4;
inline constexpr std::size_t MaxSerialWords = 32;

struct SerialLayout {
    std::uint32_t firstWord = 0;  // below 0x2000
    SerialFormat format = SerialFormat::Retlw;
    std::size_t words = DefaultSerialWords;
    unsigned base = 10;  // of the digits of AsciiRetlw: 10 or 16
};

// "retlw", "word", "ascii-retlw", and back; none for another name.
constexpr std::string_view SerialFormatName(SerialFormat format)
{
    switch (format) {
    case SerialFormat::Retlw: return "retlw";
    case SerialFormat::Word: return "word";
    case SerialFormat::AsciiRetlw: return "ascii-retlw";
    }
    return {};
}

constexpr std::optional<SerialFormat> SerialFormatNamed(std::string_view name)
{
    for (const SerialFormat format : {SerialFormat::Retlw, SerialFormat::Word, SerialFormat::AsciiRetlw})
        if (SerialFormatName(format) == name)
            return format;
    return std::nullopt;
}

}  // namespace cli
