// The settings file's place on Windows: always Loader.INI beside the executable, as
// the program has always kept it there.
#include "settings/SettingsLocation.h"

#include "settings/AppPaths.h"

#include <windows.h>

namespace settings {

SettingsLocation ChooseSettingsLocation(const SettingsInputs& inputs)
{
    // Without its own folder the program has no place for the file at all.
    if (inputs.programFolder.empty())
        return {};
    return {inputs.programFolder + SettingsFileName, {}};
}

SettingsLocation FindSettingsLocation(const std::string& executablePath)
{
    SettingsInputs inputs;
    inputs.programFolder = ProgramFolder(executablePath);
    return ChooseSettingsLocation(inputs);
}

bool MakeSettingsFolder(const std::string& folder)
{
    // No save asks for one here; a folder is made as the system's call makes it.
    return !folder.empty() &&
           (::CreateDirectoryA(folder.c_str(), nullptr) != 0 || ::GetLastError() == ERROR_ALREADY_EXISTS);
}

}  // namespace settings
