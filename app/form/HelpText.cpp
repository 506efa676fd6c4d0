// The window's --help text, shared by the Qt and the Win32 program entries.
#include "app/form/HelpText.h"

#include "settings/SettingsLocation.h"

namespace app {

std::string HelpText(const std::string& name, const std::string& settingsPath)
{
    // An empty path means the program's folder is unknown; the help then names
    // settings::NoProgramFolderText in place of a settings file.
    const std::string settingsFile = settingsPath.empty() ? settings::NoProgramFolderText : settingsPath;
    // The usage line shows the program name as it was started, and the text ends with a newline
    // after the options.
    return "Usage: " + name +
           " [FILE.hex]\n"
           "Downloads an Intel HEX file into a PIC microcontroller through its serial\n"
           "bootloader, in a small window that shows the progress and the outcome.\n"
           "The download starts as soon as the window opens; Write (F10) starts it\n"
           "again, Cancel (Esc) stops it.\n"
           "Settings file: " +
           settingsFile +
           "\n"
           "A file named like an option is given as ./--help.\n"
           "\n"
           "  -h, --help      this text\n"
           "  -V, --version   the program's version\n";
}

}  // namespace app
