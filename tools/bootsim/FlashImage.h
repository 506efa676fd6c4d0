// The simulated target's program flash: 0x2000 words of 14 bits, each marked
// once written, so that only what the host sent is written out or compared.
#pragma once

#include "tools/bootsim/Protocol.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace bootsim {

class FlashImage {
public:
    // Stores words from word address `address` on; false (and nothing stored) when
    // they do not all fit below FlashWords.
    bool Store(std::size_t address, std::span<const std::uint16_t> words);

    std::optional<std::uint16_t> Word(std::size_t address) const;
    std::size_t WrittenCount() const { return written_.count(); }
    // The written words by word address.
    std::map<std::uint16_t, std::uint16_t> Words() const;

    friend bool operator==(const FlashImage&, const FlashImage&) = default;

private:
    std::array<std::uint16_t, FlashWords> words_{};
    std::bitset<FlashWords> written_;
};

}  // namespace bootsim
