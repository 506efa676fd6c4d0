// The order in which discovered ports are listed, the same on every platform.
#include "serial/PortDiscovery.h"

#include <string>
#include <utility>

namespace serial {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digit run that starts at `at`, without its leading zeros, and where it ends.
std::string_view DigitRun(std::string_view text, std::size_t at, std::size_t& end)
{
    end = at;
    while (end < text.size() && IsDigit(text[end]))
        ++end;
    std::size_t first = at;
    while (first + 1 < end && text[first] == '0')
        ++first;
    return text.substr(first, end - first);
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t endA = 0;
            std::size_t endB = 0;
            const std::string_view numberA = DigitRun(a, i, endA);
            const std::string_view numberB = DigitRun(b, j, endB);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            // Equal values: the run with fewer leading zeros first, so the order stays total.
            if (endA - i != endB - j)
                return endA - i < endB - j;
            i = endA;
            j = endB;
            continue;
        }
        // A number against text: the text before it ended there, so the shorter name comes first.
        if (IsDigit(a[i]) != IsDigit(b[j]))
            return IsDigit(a[i]);
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

namespace {

std::string& Listing()
{
    static std::string command = "downloader-cli --list-ports";
    return command;
}

}  // namespace

void SetListingCommand(std::string command)
{
    Listing() = std::move(command);
}

const std::string& ListingCommand()
{
    return Listing();
}

}  // namespace serial
