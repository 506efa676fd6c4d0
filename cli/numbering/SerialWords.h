// A board's serial number spread over the words its image reserves, in one of the
// three forms.
#pragma once

#include "cli/common/SerialLayout.h"
#include "download/ImagePatch.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The largest number the layout's words hold.
std::uint64_t LargestSerial(const SerialLayout& layout);

// The words that hold `number`, first word first; none when it does not fit. ASCII
// digits are upper case and padded with zeros in front to fill every word.
std::optional<std::vector<std::uint16_t>> SerialWords(std::uint64_t number, const SerialLayout& layout);

// Those words at their addresses, for the run.
download::ImagePatch SerialPatch(std::uint64_t number, const SerialLayout& layout);

// "0x0100-0x0103": the layout's words.
std::string SerialWordsText(const SerialLayout& layout);

// The value each word of the `word` form holds in the file until a board's number goes
// there: erased flash's, which no code word of a program is likely to be.
inline constexpr std::uint16_t WordPlaceholder = 0x3FFF;

// Whether a word of the file may take a board's number: a RETLW (0x34kk) for the
// RETLW forms, WordPlaceholder for `word`. Anything else is code or data of the program.
bool IsSerialPlaceholder(std::uint16_t value, SerialFormat format);

// What IsSerialPlaceholder asks for, after "not": "a RETLW placeholder (0x34kk)".
std::string PlaceholderText(SerialFormat format);

// "0x1E00 = 0x34E8, 0x1E01 = 0x3403": the words that hold `number` at their
// addresses; empty when it does not fit.
std::string SerialWordsListing(std::uint64_t number, const SerialLayout& layout);

// Why the number cannot be written, for a sentence after it: "does not fit in 1 word as
// retlw (at most 255)"; empty when it fits.
std::string SerialFitProblem(std::uint64_t number, const SerialLayout& layout);

}  // namespace cli
