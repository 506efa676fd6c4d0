// Whether a HEX file reserves the words a serial number goes into: data records
// that a download sends, sound, holding both bytes of every one of those words, each
// word a placeholder of the number's form (IsSerialPlaceholder).
#pragma once

#include "cli/numbering/SerialWords.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A data record that holds some of the serial words: the board's number goes there.
struct SerialRecord {
    std::uint64_t line = 0;  // from 1
    std::uint32_t firstWord = 0;
    std::uint32_t lastWord = 0;  // the serial words it holds
};

struct SerialCoverage {
    std::string readError;  // the file could not be read; nothing else is set
    // Why the file cannot carry the number, for its first word that cannot: "word
    // 0x0102 is in no data record", "word 0x1DFF holds 0x0782, not a RETLW placeholder
    // (0x34kk), in the record at line 5"; empty when every word is held by a sound
    // record before the download's end or stop, and holds a placeholder.
    std::string problem;
    std::vector<SerialRecord> records;  // in the order of the file
};

// Reads the file as the download's second pass does, up to its end record or the
// line it stops at.
SerialCoverage CheckSerialCoverage(const std::string& path, const SerialLayout& layout);

// The lines --check adds for the layout: each record that carries serial words as
// "path:line: note: ...", then what is wrong, if anything, as "path: error: ...".
std::string FormatSerialCoverage(const std::string& path, const SerialLayout& layout,
                                 const SerialCoverage& coverage);

// The refusal of a station or a download before the port opens, a sentence that
// ends with `outcome`.
std::string SerialRefusal(const std::string& path, const SerialLayout& layout, const SerialCoverage& coverage,
                          std::string_view outcome = "nothing was sent");

// The line of a dry run for board `number`: "path: board 1000 receives 0x1E00 =
// 0x34E8, 0x1E01 = 0x3403, ...", or "path: error: serial number ... does not fit ...".
std::string FormatBoardWords(const std::string& path, std::uint64_t number, const SerialLayout& layout);

}  // namespace cli
