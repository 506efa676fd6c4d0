// The classification of a HEX line by its start mark and its two record-type digits.
// A position past the end of the line holds no character and matches no digit.
#include "download/LineKind.h"

#include <cstddef>

namespace download {
namespace {

constexpr std::size_t TypePosition = 7;

}  // namespace

LineKind ClassifyLine(std::string_view line)
{
    if (line.empty() || line[0] != ':')
        return LineKind::Bad;
    if (line.size() <= TypePosition + 1)
        return LineKind::Other;
    if (line[TypePosition] == '0' && line[TypePosition + 1] == '0')
        return LineKind::Data;
    if (line[TypePosition] == '0' && line[TypePosition + 1] == '1')
        return LineKind::End;
    return LineKind::Other;
}

}  // namespace download
