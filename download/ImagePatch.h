// Words a run writes in place of the file's own: a board's own values, such as its
// serial number, in words the image reserves for them. The patch rewrites the data
// record lines themselves, so that the packets, the trace and the counts all see the
// board's image and nothing else of the file changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace download {

struct ImagePatch {
    // Word address (below 0x2000) to the value the board takes there.
    std::map<std::uint32_t, std::uint16_t> words;

    bool Empty() const { return words.empty(); }
};

// Where a data record line's data bytes land on the target, as the write packets
// carry them: data byte j of a record at byte address A goes to word A / 2 + j / 2,
// the low byte for an even j. A lone last byte of an odd count is not written.
struct LandedByte {
    std::uint32_t word = 0;
    bool high = false;
};

LandedByte LandingOf(std::uint32_t byteAddress, std::size_t dataByte);

// A data record line that is whole and sound: its count of hex-digit pairs and no
// more, and its checksum right. Only such a record holds a board's own words.
struct SoundRecord {
    std::uint32_t byteAddress = 0;
    std::vector<std::uint8_t> data;
    // The data bytes the packets write: a lone last byte of an odd count is not.
    std::size_t WrittenBytes() const { return data.size() & ~std::size_t{1}; }
};
std::optional<SoundRecord> ReadSoundRecord(std::string_view line);

// Each byte of a patched word that a line wrote: word * 2 + 1 for its high byte.
using PatchedBytes = std::set<std::uint32_t>;

// The data record line with every data byte that lands in a patched word replaced
// by that word's byte, and its checksum made again. A line that is not a whole data
// record of hex digits with its checksum is returned as it is: the caller, which
// counts what was patched in `patched`, then finds the words left out.
std::string PatchedLine(std::string_view line, const ImagePatch& patch, PatchedBytes& patched);

// Whether every byte of every patched word is in `patched`.
bool EveryWordPatched(const ImagePatch& patch, const PatchedBytes& patched);

}  // namespace download
