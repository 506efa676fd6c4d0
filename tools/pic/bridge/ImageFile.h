// Writing the chip's program memory to the --image-out file, with the reason when it
// cannot be written: the launcher compares only an image it knows was written.
#pragma once

#include <string>

namespace piclink {

// Writes `text` over the file at `path` (created when there is none). Empty when
// written whole; else why not, as "Permission denied". The file is written in place,
// so a link to it and its mode are kept; a file marked read-only is refused even
// where the system would let the user write it, and so is anything but a regular file.
std::string WriteImageFile(const std::string& path, const std::string& text);

}  // namespace piclink
