// Comparing the simulated target's flash with a file's program words, word by
// word over the whole flash, so that a missing or an extra word counts too.
#include "tools/bootsim/ImageCompare.h"

namespace bootsim {

ImageComparison CompareImage(const FlashImage& image, const std::map<std::uint16_t, std::uint16_t>& expected)
{
    ImageComparison result;
    for (const auto& [address, value] : expected) {
        if (address < FlashWords) {
            ++result.expectedWords;
        }
    }
    for (std::size_t a = 0; a < FlashWords; ++a) {
        const auto address = static_cast<std::uint16_t>(a);
        std::optional<std::uint16_t> want;
        if (auto it = expected.find(address); it != expected.end()) {
            want = it->second;
        }
        const std::optional<std::uint16_t> got = image.Word(a);
        if (want != got) {
            result.difference = ImageDifference{address, want, got};
            break;
        }
    }
    return result;
}

}  // namespace bootsim
