// The settings file's place on Windows: beside the executable in a build from source,
// in the user's roaming application data (%APPDATA%\Quenlow Downloader\) in a build for
// installing, where the programs sit under Program Files, which no user may write.
#include "settings/SettingsLocation.h"

#include "settings/AppPaths.h"

#include <shlobj.h>
#include <windows.h>

namespace settings {
namespace {

// Set by the build: 1 when the settings come from the user's folder.
constexpr bool UserFolderBuild = DOWNLOADER_XDG_SETTINGS != 0;

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A drive's path ("C:\...") or a network share's ("\\server\..."); not "C:folder",
// which hangs on the drive's current folder, nor "\folder", on the current drive.
bool IsAbsolute(const std::string& path)
{
    if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]))
        return true;
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
}

// base + "\" + name, without doubling a separator that base ends in; a drive's root
// keeps its own ("C:\").
std::string Joined(std::string base, const char* name)
{
    while (base.size() > 3 && IsSeparator(base.back()))
        base.pop_back();
    if (!IsSeparator(base.back()))
        base += '\\';
    return base + name;
}

// The path in the code page that the program's "A" calls take; empty when a character
// of it has no place there, since no such call could reach the folder.
std::string Narrow(const wchar_t* wide)
{
    const int size =
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    BOOL lossy = FALSE;
    if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, narrow.data(), size, nullptr, &lossy) !=
            size ||
        lossy)
        return {};
    narrow.pop_back();  // the terminating zero
    return narrow;
}

// The known folder follows the user's redirection of it; the variable, a copy that the
// shell puts in the environment at log-on and any caller may change, is taken only when
// the system cannot tell.
std::string RoamingAppData()
{
    PWSTR known = nullptr;
    std::string path;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)) && known)
        path = Narrow(known);
    ::CoTaskMemFree(known);
    if (!path.empty())
        return path;
    const DWORD size = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size == 0)
        return {};
    std::wstring variable(size, L'\0');
    if (::GetEnvironmentVariableW(L"APPDATA", variable.data(), size) + 1 != size)
        return {};
    return Narrow(variable.c_str());
}

}  // namespace

SettingsLocation ChooseSettingsLocation(const SettingsInputs& inputs)
{
    // Without its own folder the program has no place beside itself.
    const SettingsLocation beside = inputs.programFolder.empty()
                                        ? SettingsLocation{}
                                        : SettingsLocation{inputs.programFolder + SettingsFileName, {}};
    if (!inputs.userFolderBuild || (inputs.fileBesideProgram && !beside.path.empty()))
        return beside;
    if (!IsAbsolute(inputs.appData))
        return beside;  // no user folder: the only place left
    const std::string folder = Joined(inputs.appData, WindowsSettingsFolderName);
    return {Joined(folder, SettingsFileName), folder};
}

SettingsInputs CurrentSettingsInputs(const std::string& executablePath)
{
    SettingsInputs inputs;
    inputs.programFolder = ProgramFolder(executablePath);
    inputs.fileBesideProgram =
        !inputs.programFolder.empty() && IsExistingFile(inputs.programFolder + SettingsFileName);
    inputs.appData = RoamingAppData();
    inputs.userFolderBuild = UserFolderBuild;
    return inputs;
}

SettingsLocation FindSettingsLocation(const std::string& executablePath)
{
    return ChooseSettingsLocation(CurrentSettingsInputs(executablePath));
}

bool MakeSettingsFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    // The application data folder itself is the system's and exists; only the last
    // part is the program's to make. Something else of that name refuses the save.
    if (::CreateDirectoryA(folder.c_str(), nullptr) == 0 && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace settings
