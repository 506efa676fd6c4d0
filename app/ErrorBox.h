// The application's error box: caption "Downloader", error icon, one OK button,
// and the rule that gives the text its closing period.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace app {

inline constexpr const char* ApplicationTitle = "Downloader";

// The text as the box shows it: a period is added when the text is not empty and
// its last character's code is above that of ".".
std::string WithPeriod(std::string_view text);

// Shows the modal box and returns when the user has pressed OK.
void ShowErrorBox(std::string_view text);

// The text of the error box on the screen now, with its period; empty when none is.
std::string ShownErrorBoxText();

// Runs one handler so that no exception leaves it: a failure ends in the error
// box, and the caller's event loop goes on.
void RunGuarded(const std::function<void()>& handler);

}  // namespace app
