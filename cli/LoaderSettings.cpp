// Reading the saved port and the [Ports] map from Loader.INI through the settings
// file's own reader, with its rules (names without regard to case, quotes stripped).
#include "cli/LoaderSettings.h"

#include "app/IniFile.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace cli {
namespace {

bool SameText(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

LoaderSettings ReadLoaderSettings(const std::string& path)
{
    const app::TIniFile file(path);
    LoaderSettings settings;
    for (const app::IniEntry& entry : file.ReadSectionValues("Setup")) {
        if (SameText(entry.Name, "Port")) {
            if (!entry.Value.empty())
                settings.port = entry.Value;
            break;
        }
    }
    for (const app::IniEntry& entry : file.ReadSectionValues("Ports"))
        settings.ports.Assign(entry.Name, entry.Value);
    return settings;
}

}  // namespace cli
