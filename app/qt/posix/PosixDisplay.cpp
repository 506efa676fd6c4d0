// The display check on Linux: an X server (DISPLAY) or a Wayland compositor
// (WAYLAND_DISPLAY) named in the environment, unless Qt was told its platform.
#include "app/qt/Application.h"

#include <cstdlib>
#include <string_view>

namespace app {
namespace {

bool IsSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// Qt reads -platform NAME, also written --platform, from anywhere on the command line.
bool PlatformArgument(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc && argv[i + 1] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "-platform" || argument == "--platform") && argv[i + 1][0] != '\0')
            return true;
    }
    return false;
}

}  // namespace

bool DisplayAvailable(int argc, char** argv)
{
    return IsSet("QT_QPA_PLATFORM") || PlatformArgument(argc, argv) || IsSet("DISPLAY") ||
           IsSet("WAYLAND_DISPLAY");
}

}  // namespace app
