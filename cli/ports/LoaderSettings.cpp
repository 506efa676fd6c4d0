// The command line's reading of the saved port: the settings library's reader, and
// any non-empty saved name taken as the port.
#include "cli/ports/LoaderSettings.h"

#include "cli/common/ProgramName.h"

#include "settings/PortSettings.h"
#include "settings/SettingsLocation.h"

#include <utility>

namespace cli {

LoaderSettings ReadLoaderSettings(const std::string& path, std::ostream& err)
{
    settings::PortSettings saved = settings::ReadPortSettings(settings::TIniFile(path));
    if (const std::string problem = settings::SettingsFileProblem(path, saved.file); !problem.empty())
        err << ProgramPrefix() << problem << '\n';
    LoaderSettings settings;
    // Any saved name is a port here, COM7 or a device path as well: the window's
    // COM1 to COM6 rule belongs to its selector, which the command line does not have.
    if (saved.port && !saved.port->empty()) {
        settings.port = *saved.port;
        settings.portSaved = true;
    }
    settings.ports = std::move(saved.ports);
    return settings;
}

LoaderSettings SettingsForRun(const std::string& settingsPath, std::ostream& err)
{
    if (!settingsPath.empty())
        return ReadLoaderSettings(settingsPath, err);
    err << ProgramPrefix() << settings::NoProgramFolderText << '\n';
    return LoaderSettings{};
}

}  // namespace cli
