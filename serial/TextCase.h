// Names compared as Windows compares them: ASCII letters without regard to case, every
// other byte as it is. Port names and the settings file's sections and keys follow it.
#pragma once

#include <algorithm>
#include <string_view>

namespace serial {

inline char FoldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace serial
