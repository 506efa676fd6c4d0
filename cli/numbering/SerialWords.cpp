// The three forms of a serial number in program memory words.
#include "cli/numbering/SerialWords.h"

#include "download/FileCheck.h"

#include <cstdio>
#include <limits>

namespace cli {
namespace {

constexpr std::uint64_t Largest = std::numeric_limits<std::uint64_t>::max();

// base ^ digits - 1, or the largest number where that does not fit in 64 bits.
std::uint64_t LargestOfDigits(std::uint64_t base, std::size_t digits)
{
    std::uint64_t value = 1;
    for (std::size_t i = 0; i < digits; ++i) {
        if (value > Largest / base)
            return Largest;
        value *= base;
    }
    return value - 1;
}

}  // namespace

std::uint64_t LargestSerial(const SerialLayout& layout)
{
    switch (layout.format) {
    case SerialFormat::Retlw: return LargestOfDigits(256, layout.words);
    case SerialFormat::Word: return LargestOfDigits(1u << 14, layout.words);
    case SerialFormat::AsciiRetlw: return LargestOfDigits(layout.base, layout.words);
    }
    return 0;
}

std::optional<std::vector<std::uint16_t>> SerialWords(std::uint64_t number, const SerialLayout& layout)
{
    if (number > LargestSerial(layout))
        return std::nullopt;
    std::vector<std::uint16_t> words(layout.words, 0);
    std::uint64_t rest = number;
    switch (layout.format) {
    case SerialFormat::Retlw:
        for (std::uint16_t& word : words) {
            word = static_cast<std::uint16_t>(RetlwOpcode | (rest & 0xFF));
            rest = rest >> 8;
        }
        break;
    case SerialFormat::Word:
        for (std::uint16_t& word : words) {
            word = static_cast<std::uint16_t>(rest & 0x3FFF);
            rest = rest >> 14;
        }
        break;
    case SerialFormat::AsciiRetlw:
        for (std::size_t i = words.size(); i-- > 0;) {
            constexpr char Digits[] = "0123456789ABCDEF";
            words[i] = static_cast<std::uint16_t>(RetlwOpcode |
                                                  static_cast<unsigned char>(Digits[rest % layout.base]));
            rest /= layout.base;
        }
        break;
    }
    return words;
}

download::ImagePatch SerialPatch(std::uint64_t number, const SerialLayout& layout)
{
    download::ImagePatch patch;
    const std::optional<std::vector<std::uint16_t>> words = SerialWords(number, layout);
    if (!words)
        return patch;
    for (std::size_t i = 0; i < words->size(); ++i)
        patch.words[layout.firstWord + static_cast<std::uint32_t>(i)] = (*words)[i];
    return patch;
}

std::string SerialWordsText(const SerialLayout& layout)
{
    const auto count = static_cast<std::uint32_t>(layout.words);
    return download::WordRangeText({layout.firstWord, layout.firstWord + (count > 0 ? count - 1 : 0)});
}

bool IsSerialPlaceholder(std::uint16_t value, SerialFormat format)
{
    if (format == SerialFormat::Word)
        return value == WordPlaceholder;
    return (value & 0xFF00) == RetlwOpcode;
}

std::string PlaceholderText(SerialFormat format)
{
    if (format == SerialFormat::Word) {
        char text[32];
        std::snprintf(text, sizeof text, "the placeholder 0x%04X", static_cast<unsigned>(WordPlaceholder));
        return text;
    }
    return "a RETLW placeholder (0x34kk)";
}

std::string SerialWordsListing(std::uint64_t number, const SerialLayout& layout)
{
    const std::optional<std::vector<std::uint16_t>> words = SerialWords(number, layout);
    std::string text;
    if (!words)
        return text;
    for (std::size_t i = 0; i < words->size(); ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>((*words)[i]));
        text += (i == 0 ? "" : ", ") +
                download::WordRangeText({layout.firstWord + static_cast<std::uint32_t>(i),
                                         layout.firstWord + static_cast<std::uint32_t>(i)}) +
                " = " + value;
    }
    return text;
}

std::string SerialFitProblem(std::uint64_t number, const SerialLayout& layout)
{
    if (number <= LargestSerial(layout))
        return {};
    std::string text = "does not fit in " + std::to_string(layout.words) +
                       (layout.words == 1 ? " word as " : " words as ") +
                       std::string(SerialFormatName(layout.format));
    if (layout.format == SerialFormat::AsciiRetlw)
        text += " base " + std::to_string(layout.base);
    return text + " (at most " + std::to_string(LargestSerial(layout)) + ")";
}

}  // namespace cli
