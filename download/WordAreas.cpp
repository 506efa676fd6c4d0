// The PIC16 areas above program memory by word address, and their names.
#include "download/WordAreas.h"

#include "download/Protocol.h"

namespace download {

// The tests run in this order, so every word below 0x2000 is program memory first; 0x2005 fails
// the ID and configuration tests and falls to Other, as does 0x2200 past the EEPROM range.
WordArea AreaOf(std::uint32_t word)
{
    if (word < FirstUnsentWord)
        return WordArea::Program;
    if (word >= FirstIdWord && word <= LastIdWord)
        return WordArea::IdLocations;
    if (word == ConfigurationWord)
        return WordArea::Configuration;
    if (word >= FirstEepromWord && word <= LastEepromWord)
        return WordArea::Eeprom;
    return WordArea::Other;
}

std::string_view AreaName(WordArea area)
{
    switch (area) {
    case WordArea::Program: return "program memory";
    case WordArea::IdLocations: return "ID locations";
    case WordArea::Configuration: return "configuration word";
    case WordArea::Eeprom: return "EEPROM data";
    case WordArea::Other: return "outside program memory";
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return {};
}

}  // namespace download
