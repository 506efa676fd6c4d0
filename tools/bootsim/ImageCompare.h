// Comparing what the simulated target received with the program words a HEX
// file holds: the same words at the same addresses, nothing missing or extra.
#pragma once

#include "tools/bootsim/FlashImage.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace bootsim {

struct ImageDifference {
    std::uint16_t address;                  // word address of the lowest difference
    std::optional<std::uint16_t> expected;  // the file's word; none when it has none
    std::optional<std::uint16_t> got;       // the image's word; none when not written
};

struct ImageComparison {
    std::size_t expectedWords = 0;
    std::optional<ImageDifference> difference;  // none when the image matches
    bool Matches() const { return !difference.has_value(); }
};

ImageComparison CompareImage(const FlashImage& image, const std::map<std::uint16_t, std::uint16_t>& expected);

}  // namespace bootsim
