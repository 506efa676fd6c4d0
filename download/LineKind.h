// What a line of the HEX file is to the download run: a bad line, a data record, the
// end record, or anything else, which the run skips. Only positions 0, 7 and 8 count.
#pragma once

#include <string_view>

namespace download {

enum class LineKind {
    Bad,    // empty, or not starting with ':': "Hex file ERROR."
    Data,   // record type 00: sent through the exchange
    End,    // record type 01: the second pass stops after it
    Other,  // any other type, or too short to hold one: skipped
};

LineKind ClassifyLine(std::string_view line);

}  // namespace download
