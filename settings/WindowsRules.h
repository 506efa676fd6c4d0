// The Windows rules of start-up, as pure functions: splitting the command-line text
// into arguments, the executable's folder (AppDir) and the file-name part of a path.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Whether a byte opens a double-byte character of the system's code page
// (IsDBCSLeadByte on Windows); the second byte is then never a quote or a separator.
using LeadByteTest = std::function<bool(unsigned char)>;

// The arguments of one command-line text, argument 0 (the program) first. Runs of
// codes 1 to 32 separate; a double quote opens a stretch that runs to the next one
// or to the end; touching stretches join; a pair of quotes where an argument would
// begin is skipped; the backslash is an ordinary character.
std::vector<std::string> SplitCommandLine(std::string_view text, const LeadByteTest& isLeadByte = {});

// The folder of an executable's full path with its trailing backslash: the path up to
// its last "\" or ":", without a "\" that follows neither ":" nor "\", and with one
// "\" added when longer than 3 characters. C:\Tools\prog.exe gives C:\Tools\, C:\prog.exe gives C:\.
std::string WindowsAppDir(std::string_view executablePath);

// The text after the last "\" or ":", or the whole text; a "/" is no delimiter.
std::string WindowsFileNamePart(std::string_view path);

}  // namespace settings
