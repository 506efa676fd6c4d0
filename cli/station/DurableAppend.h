// One line appended to the station's log and on disk before the next board: a
// board the log does not hold is a board that was not written.
#pragma once

#include <string>

namespace cli::platform {

// Appends `text` to the regular file at `path` (made when missing) and waits until
// the system has it on disk. Empty when it did, else the system's reason. Anything
// but a regular file (a FIFO, a device, a folder) is refused without blocking.
std::string AppendDurably(const std::string& path, const std::string& text);

}  // namespace cli::platform
