// The chip's flash against an image, as the project's bootloader places an image:
// words 0-3 and the boot block keep the bootloader's own words, the image's words 0-3
// go to the slot at 0x1FF9, every other word below 0x2000 holds the image's 14 bits or
// stays erased.
#pragma once

#include <string>

namespace pictarget {

inline constexpr unsigned BootBlock = 0x1F00;
inline constexpr unsigned ResetSlot = 0x1FF9;

struct FlashComparison {
    bool matches = false;
    // "flash matches FILE (N words)", or "flash differs from FILE: word 0x0123 holds
    // 0x3FFF, expected 0x0456".
    std::string text;
};

// The three files' text as Intel HEX; `imageName` names the image in the text.
FlashComparison CompareFlash(const std::string& flashHex, const std::string& imageHex,
                             const std::string& bootloaderHex, const std::string& imageName);

}  // namespace pictarget
