// Where the program finds itself and its input on Linux: the executable's folder
// from /proc/self/exe, the file-name part of the HEX path, and file existence.
#pragma once

#include <string>
#include <string_view>

namespace app {

// The full path of the running executable; empty when the system does not tell.
std::string ExecutablePath();

// The folder of a path up to and including its last "/": "/opt/dl/" for
// "/opt/dl/downloader", "/" for "/downloader", empty when there is no "/".
std::string DirectoryWithSlash(std::string_view path);

// The text after the last "/", or the whole text when it has none.
std::string FileNamePart(std::string_view path);

// A file (not a directory) of that name exists; an empty name gives false.
bool IsExistingFile(const std::string& path);

}  // namespace app
