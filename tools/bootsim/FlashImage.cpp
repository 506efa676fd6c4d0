// The simulated target's program flash: storing and reading back written words.
// Range checks live here so that no caller can write past the end of flash.
#include "tools/bootsim/FlashImage.h"

namespace bootsim {

bool FlashImage::Store(std::size_t address, std::span<const std::uint16_t> words)
{
    if (address > FlashWords || words.size() > FlashWords - address) {
        return false;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        words_[address + i] = words[i];
        written_.set(address + i);
    }
    return true;
}

std::optional<std::uint16_t> FlashImage::Word(std::size_t address) const
{
    if (address >= FlashWords || !written_.test(address)) {
        return std::nullopt;
    }
    return words_[address];
}

std::map<std::uint16_t, std::uint16_t> FlashImage::Words() const
{
    std::map<std::uint16_t, std::uint16_t> result;
    for (std::size_t a = 0; a < FlashWords; ++a) {
        if (written_.test(a)) {
            result.emplace(static_cast<std::uint16_t>(a), words_[a]);
        }
    }
    return result;
}

}  // namespace bootsim
