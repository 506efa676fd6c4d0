// The escapes of names and lines: one way of writing a byte that may not reach a
// terminal, \xHH in lower case, for quoted names and plain lines alike.
#include "serial/PrintableText.h"

#include <cstdint>

namespace serial {
namespace {

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 character at the start of `text` that may be
// printed, or 0 when its first byte is to be escaped.
std::size_t PrintableLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return lead < 0x20 || lead == 0x7F ? 0 : 1;
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;  // below this the sequence is overlong
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!IsContinuation(byte))
            return 0;
        point = (point << 6) | (byte & 0x3Fu);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    const bool c1Control = point <= 0x9F;
    if (point < least || point > 0x10FFFF || surrogate || c1Control)
        return 0;
    return length;
}

void AppendEscape(std::string& text, char c)
{
    constexpr char Digits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    text += "\\x";
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
}

// Calls pass(piece) for each printable run and escape(byte) for each escaped byte.
template <typename Pass, typename Escape> void Walk(std::string_view text, Pass pass, Escape escape)
{
    while (!text.empty()) {
        const std::size_t length = PrintableLength(text);
        if (length == 0) {
            escape(text[0]);
            text.remove_prefix(1);
        } else {
            pass(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
}

}  // namespace

bool HoldsControlCharacter(std::string_view text)
{
    bool holds = false;
    Walk(
        text, [](std::string_view) {}, [&](char) { holds = true; });
    return holds;
}

std::string QuotedText(std::string_view text)
{
    std::string quoted = "\"";
    Walk(
        text,
        [&](std::string_view piece) {
            if (piece == "\"" || piece == "\\")
                quoted += '\\';
            quoted += piece;
        },
        [&](char c) { AppendEscape(quoted, c); });
    return quoted + "\"";
}

std::string PrintableName(std::string_view name)
{
    return HoldsControlCharacter(name) ? QuotedText(name) : std::string(name);
}

std::string PrintableLine(std::string_view line)
{
    std::string text;
    Walk(
        line, [&](std::string_view piece) { text += piece; }, [&](char c) { AppendEscape(text, c); });
    return text;
}

}  // namespace serial
