// The columns of the summary tables the command line prints: a cell padded with
// blanks to its column's width, a longer one kept whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// `text` and blanks up to `width` bytes, on the left or on the right.
inline void AppendPadded(std::string& row, std::string_view text, std::size_t width, bool right)
{
    const std::size_t blanks = text.size() < width ? width - text.size() : 0;
    if (right)
        row.append(blanks, ' ');
    row += text;
    if (!right)
        row.append(blanks, ' ');
}

}  // namespace cli
