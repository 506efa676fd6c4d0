// Text from outside the program (a port name, a path, a server's words, a line that
// holds one) made fit for one line of a terminal, for the window and the command line alike.
#pragma once

#include <string>
#include <string_view>

namespace serial {

// A byte is escaped as \xHH (lower case) when it could end the line early, and so
// forge a status line, or steer the terminal: a control character (below 0x20, DEL,
// and the C1 controls U+0080 to U+009F), and every byte that is not part of a valid
// UTF-8 sequence (a stray continuation byte, a cut or overlong sequence, a surrogate,
// a code point above U+10FFFF). Every other UTF-8 character passes as it is.

// Whether `text` holds a byte that is escaped.
bool HoldsControlCharacter(std::string_view text);

// `text` in double quotes, with \" \\ and \xHH escapes. The form of a --list-ports field.
std::string QuotedText(std::string_view text);

// A name or path as it is when nothing in it is escaped, else QuotedText, so that a
// quoted name in a line is always one whose bytes were escaped.
std::string PrintableName(std::string_view name);

// A whole line made elsewhere whose words may hold a name: each escaped byte as
// \xHH, nothing else changed. Printing an already printable line changes nothing.
std::string PrintableLine(std::string_view line);

}  // namespace serial
