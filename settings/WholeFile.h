// Reading a file whole, and replacing it whole on the platform's file calls so that
// the file on disk is always either the old one or the complete new one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file's contents with change(its present contents), creating the file
// (with "" as its present contents) when it does not exist. A file that the running
// user may not write is left alone, whatever the folder allows, and so is a file
// marked read-only even where the system would let its owner write it. On Linux a link
// is followed, and the file it names is replaced with its mode and owner kept; where
// the folder takes no new file, a writable file is rewritten in place. False on any
// failure, with the file as it was.
bool RewriteWholeFile(const std::string& path, const std::function<std::string(std::string_view)>& change);

}  // namespace settings
