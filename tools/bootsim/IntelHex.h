// Intel HEX for the simulated target: writing its flash image, and a small reader
// that checks every record and yields the program words a file holds.
#pragma once

#include "tools/bootsim/FlashImage.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace bootsim {

// The written words as Intel HEX: byte address = word address x 2, each word low
// byte first, at most 16 data bytes per record, then the end record. CR LF lines.
std::string WriteIntelHex(const FlashImage& image);

struct HexContents {
    std::map<std::uint32_t, std::uint8_t> bytes;  // by absolute byte address
    std::string error;                            // empty when the file is sound; else the line and the fault
    bool ok() const { return error.empty(); }
};

// Reads data (00), end (01), extended segment (02) and extended linear (04)
// records; start address records (03, 05) are checked and skipped. Stops at the
// end record. Any malformed line or wrong record checksum is an error.
HexContents ReadIntelHex(std::string_view text);

// The program words of a file: byte addresses below 0x4000, paired low byte first.
// A word counts only when both its bytes are in the file, since the host sends
// whole words only.
std::map<std::uint16_t, std::uint16_t> ProgramWords(const HexContents& contents);

}  // namespace bootsim
