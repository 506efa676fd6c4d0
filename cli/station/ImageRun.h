// --write-image: a station's dry run for one board. The image the board would
// receive is written to a HEX file of its own; no port is opened and no number taken.
#pragma once

#include "cli/common/CommandLine.h"

#include <ostream>
#include <string>

namespace cli {

// Refuses what a station would refuse before its first board, with the same exit
// codes (4 for the HEX file, its words or a number that does not fit them; 2 for the
// serial file or the image's own file), then writes the image of board
// --serial-number, or of the serial file's next number, peeked under its lock. What
// the board receives and where it went goes to `out`, a refusal to `err`.
int WriteImageRun(const CommandLine& line, const std::string& settingsPath, std::ostream& out,
                  std::ostream& err);

}  // namespace cli
