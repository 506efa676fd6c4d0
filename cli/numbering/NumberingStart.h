// What a numbered run checks before its first board, so that a board is never
// reset for a number that cannot be given: the image holds the words, the serial
// file is there (or made with --serial-start) and its next number fits.
#pragma once

#include "cli/common/CommandLine.h"

#include <cstdint>
#include <optional>
#include <ostream>

namespace cli {

struct NumberingStart {
    std::optional<int> refusal;  // the exit code when the run must not start; why went to err
    std::uint64_t next = 0;      // the file's next number, when it may
};

// ExitHexFile when the image does not hold the words or the next number does not fit
// in them; ExitUsage when the serial file cannot be made, read or locked. A HEX file
// that cannot be read is left to the run, which tells it as any run does.
NumberingStart StartNumbering(const CommandLine& line, std::ostream& err);

}  // namespace cli
