// The error box's caption and the rule that gives its text the closing period, the
// same in every window.
#pragma once

#include <string>
#include <string_view>

namespace app {

inline constexpr const char* ApplicationTitle = "Downloader";

// The text as the box shows it: a period is added when the text is not empty and
// its last character's code is above that of ".".
std::string WithPeriod(std::string_view text);

}  // namespace app
