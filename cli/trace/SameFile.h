// Whether two paths name one file, so that a trace or a log is never opened over
// the HEX file or the settings file that the run reads.
#pragma once

#include <string>

namespace cli::platform {

// Whether both paths name one existing file: the same device and inode (the same
// file index on Windows) after following links. A path that names nothing is no
// file, so false.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace cli::platform
