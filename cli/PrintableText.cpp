// The escapes of names and lines: one way of writing a control byte, \xHH in lower
// case, for quoted names and plain lines alike.
#include "cli/PrintableText.h"

#include <algorithm>

namespace cli {
namespace {

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

void AppendEscape(std::string& text, char c)
{
    constexpr char Digits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    text += "\\x";
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
}

}  // namespace

bool HoldsControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), IsControl);
}

std::string QuotedText(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (IsControl(c)) {
            AppendEscape(quoted, c);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string PrintableName(std::string_view name)
{
    return HoldsControlCharacter(name) ? QuotedText(name) : std::string(name);
}

std::string PrintableLine(std::string_view line)
{
    if (!HoldsControlCharacter(line))
        return std::string(line);
    std::string text;
    for (char c : line) {
        if (IsControl(c))
            AppendEscape(text, c);
        else
            text += c;
    }
    return text;
}

}  // namespace cli
