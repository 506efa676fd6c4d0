// What the window's --help prints: the same text from every view's program entry,
// so that the Linux and the Windows window describe themselves alike.
#pragma once

#include <string>

namespace app {

// name: the program as started; settingsPath: the settings file it would read, empty
// when the program's folder is unknown.
std::string HelpText(const std::string& name, const std::string& settingsPath);

}  // namespace app
