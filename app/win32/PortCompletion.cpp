// Completion of a typed port name from the selector's items.
#include "app/win32/PortCompletion.h"

namespace app::win32 {
namespace {

char Folded(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool BeginsWith(std::string_view item, std::string_view typed)
{
    if (item.size() < typed.size())
        return false;
    for (std::size_t i = 0; i < typed.size(); ++i)
        if (Folded(item[i]) != Folded(typed[i]))
            return false;
    return true;
}

}  // namespace

std::optional<std::string> CompletedPort(std::string_view typed, const std::vector<std::string>& items)
{
    if (typed.empty())
        return std::nullopt;
    for (const std::string& item : items) {
        if (!BeginsWith(item, typed))
            continue;
        if (item.size() == typed.size())
            return std::nullopt;  // the text already names this item
        return std::string(typed) + item.substr(typed.size());
    }
    return std::nullopt;
}

}  // namespace app::win32
