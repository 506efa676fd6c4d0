// The port selector's auto-completion: the beginning of an item, typed, is completed
// with the rest of that item.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::win32 {

// The first item, in list order, that begins with the typed text without regard to
// letter case: the typed text followed by that item's remaining characters. None for
// an empty text, when no item fits, or when that item is the text itself.
std::optional<std::string> CompletedPort(std::string_view typed, const std::vector<std::string>& items);

}  // namespace app::win32
