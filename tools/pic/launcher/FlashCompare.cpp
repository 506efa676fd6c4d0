// Comparing the flash read back from the chip with the words a download of an image
// must have left there.
#include "tools/pic/launcher/FlashCompare.h"

#include "tools/bootsim/IntelHex.h"

#include <cstdint>
#include <cstdio>
#include <map>

namespace pictarget {
namespace {

using Words = std::map<std::uint16_t, std::uint16_t>;

constexpr std::uint16_t Erased = 0x3FFF;

std::uint16_t WordAt(const Words& words, unsigned address)
{
    const auto found = words.find(static_cast<std::uint16_t>(address));
    return found == words.end() ? Erased : static_cast<std::uint16_t>(found->second & 0x3FFF);
}

}  // namespace

FlashComparison CompareFlash(const std::string& flashHex, const std::string& imageHex,
                             const std::string& bootloaderHex, const std::string& imageName)
{
    const Words flash = bootsim::ProgramWords(bootsim::ReadIntelHex(flashHex));
    const Words image = bootsim::ProgramWords(bootsim::ReadIntelHex(imageHex));
    const Words bootloader = bootsim::ProgramWords(bootsim::ReadIntelHex(bootloaderHex));
    unsigned imageWords = 0;
    for (unsigned address = 0; address < 0x2000; ++address) {
        std::uint16_t expected = 0;
        if (address >= ResetSlot && address < ResetSlot + 4)
            expected = WordAt(image, address - ResetSlot);
        else if (address < 4 || address >= BootBlock)
            expected = WordAt(bootloader, address);
        else
            expected = WordAt(image, address);
        if (address >= 4 && address < BootBlock && image.contains(static_cast<std::uint16_t>(address)))
            ++imageWords;
        const std::uint16_t held = WordAt(flash, address);
        if (held != expected) {
            char text[96];
            std::snprintf(text, sizeof text, ": word 0x%04X holds 0x%04X, expected 0x%04X", address, held,
                          expected);
            return {false, "flash differs from " + imageName + text};
        }
    }
    return {true, "flash matches " + imageName + " (" + std::to_string(imageWords) +
                      " words of the image, its reset words moved to 0x1FF9, the boot block kept)"};
}

}  // namespace pictarget
