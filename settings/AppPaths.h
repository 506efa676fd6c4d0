// Where the program finds itself and its input, by the platform's rules: the
// executable's path and folder, argument 1, the file-name part shown of a path, and
// file existence. One implementation per platform (posix/, win32/).
#pragma once

#include <string>
#include <string_view>

namespace settings {

// The full path of the running executable; empty when the system does not tell.
std::string ExecutablePath();

// Argument 1 of the program's command line as the user gave it; empty when there is
// none. Linux takes the first argv entry after argv[0] that is not empty; Windows
// splits the command-line text by its own rules.
std::string FirstArgument(int argc, char** argv);

// The folder of an executable path with its trailing separator, where Loader.INI lives.
// Linux: up to and including the last "/" ("/opt/dl/" for "/opt/dl/downloader", "/"
// for "/downloader", empty when there is no "/"). Windows: WindowsAppDir.
std::string ProgramFolder(std::string_view executablePath);

// The part of a path that the window shows. Linux: the text after the last "/", or
// the whole text. Windows: WindowsFileNamePart.
std::string FileNamePart(std::string_view path);

// A file (not a folder) of that name exists; an empty name gives false.
bool IsExistingFile(const std::string& path);

}  // namespace settings
