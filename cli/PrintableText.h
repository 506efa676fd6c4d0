// Text from outside the program (a port name, a path, a line that holds one) made fit
// for one line of output. A control character (below 0x20, and DEL) could end the
// line early, and so forge a status line, or move the terminal's cursor; it is
// written as \xHH instead.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Whether `text` holds a byte below 0x20 or DEL.
bool HoldsControlCharacter(std::string_view text);

// `text` in double quotes, with \" \\ and \xHH (control characters) escapes; bytes
// from 0x80 on (UTF-8) pass as they are. The form of a --list-ports field.
std::string QuotedText(std::string_view text);

// A name or path as it is when it holds no control character, else QuotedText, so
// that a quoted name in a line is always one whose bytes were escaped.
std::string PrintableName(std::string_view name);

// A whole line made elsewhere whose words may hold a name: each control character
// as \xHH, nothing else changed.
std::string PrintableLine(std::string_view line);

}  // namespace cli
