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

// Why the number cannot be written, for a sentence after it: "does not fit in 1 word as
// retlw (at most 255)"; empty when it fits.
std::string SerialFitProblem(std::uint64_t number, const SerialLayout& layout);

}  // namespace cli
