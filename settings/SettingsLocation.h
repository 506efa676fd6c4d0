// Where the settings file Loader.INI lives. A build from source keeps it beside the
// executable; a build for installing (DOWNLOADER_XDG_SETTINGS) takes it from the
// user's folder, unless a Loader.INI stands beside the executable, which then wins as
// in a portable copy. The user's folder is $XDG_CONFIG_HOME/quenlow-downloader/ on
// Linux and %APPDATA%\Quenlow Downloader\ on Windows. The window and the command-line
// downloader both find it here.
#pragma once

#include <string>

namespace settings {

inline constexpr const char* SettingsFileName = "Loader.INI";
inline constexpr const char* SettingsFolderName = "quenlow-downloader";
// The user's folder on Windows, in the roaming application data.
inline constexpr const char* WindowsSettingsFolderName = "Quenlow Downloader";

// The text both programs give when the executable's own path cannot be read and no
// other place for the settings file is left.
inline constexpr const char* NoProgramFolderText =
    "Unable to find the program's own folder; the settings are not saved.";

struct SettingsLocation {
    std::string path;          // the full path of Loader.INI; empty when there is no place for it
    std::string folderToMake;  // the user's folder that the first save creates; empty beside the executable
};

// What the rule looks at, gathered from the system by CurrentSettingsInputs.
struct SettingsInputs {
    std::string programFolder;       // the executable's folder with its trailing separator
    bool fileBesideProgram = false;  // a Loader.INI exists in that folder
    std::string xdgConfigHome;       // $XDG_CONFIG_HOME; empty when unset
    std::string home;                // $HOME; empty when unset
    std::string accountHome;         // the home folder of the password database's entry
    bool userFolderBuild = false;    // the build takes the settings from the user's folder
    std::string appData = {};        // Windows: the roaming application data folder; empty when unknown
};

// The rule itself, over its inputs only. In the user's folder on Linux:
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config when $HOME is
// absolute, else the account's home/.config. On Windows: appData when it is an
// absolute path (a drive's or a network share's). With none of them, beside the
// executable. With no program folder (the executable's path unknown) and no user
// folder: no place, an empty path.
SettingsLocation ChooseSettingsLocation(const SettingsInputs& inputs);

// The inputs as this process finds them: its environment, the system's folders and the
// build's choice, for the program at executablePath.
SettingsInputs CurrentSettingsInputs(const std::string& executablePath);

// The rule over CurrentSettingsInputs.
SettingsLocation FindSettingsLocation(const std::string& executablePath);

// Makes the folder, and any missing parents, before a save; on Linux the folder itself
// gets mode 0700, parents the usual mode. True when it exists afterwards as a folder
// of the running user's own (on Linux: a real folder that the user owns, or one
// reached only through the user's own links; on Windows: a folder); otherwise the
// save must not go ahead.
bool MakeSettingsFolder(const std::string& folder);

}  // namespace settings
