// The application's error box in Qt: caption "Downloader", error icon, one OK button,
// its text with the closing period.
#pragma once

#include "app/form/ErrorText.h"

#include <functional>
#include <string>
#include <string_view>

namespace app {

// Shows the modal box and returns when the user has pressed OK.
void ShowErrorBox(std::string_view text);

// The text of the error box on the screen now, with its period; empty when none is.
std::string ShownErrorBoxText();

// Runs one handler so that no exception leaves it: a failure ends in the error
// box, and the caller's event loop goes on.
void RunGuarded(const std::function<void()>& handler);

}  // namespace app
