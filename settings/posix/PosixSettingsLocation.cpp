// The settings file's place on Linux: beside the executable in a build from source,
// in the user's configuration folder (the XDG base directory rule) in a build for
// installing, where the programs sit in a folder that no user may write.
#include "settings/SettingsLocation.h"

#include "settings/AppPaths.h"
#include "settings/posix/OwnLinks.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace settings {
namespace {

// Set by the build: 1 when the settings come from the user's folder.
constexpr bool UserFolderBuild = DOWNLOADER_XDG_SETTINGS != 0;

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

// base + "/" + name, without doubling the separator of a base that ends in "/".
std::string Joined(std::string base, const char* name)
{
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base.back() != '/')
        base += '/';
    return base + name;
}

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string AccountHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

// The folder is the running user's own, as other programs demand of their
// configuration folders: a folder that another user owns, or reaches through a link of
// theirs, could hold a Loader.INI that is a link to anywhere, or take the user's
// settings where that user can change them.
bool IsOwnFolder(const std::string& path)
{
    const std::optional<posix::OwnPath> folder = posix::FollowOwnLinks(path);
    return folder && folder->exists && S_ISDIR(folder->info.st_mode) && folder->info.st_uid == ::geteuid();
}

}  // namespace

SettingsLocation ChooseSettingsLocation(const SettingsInputs& inputs)
{
    // Without its own folder the program has no place beside itself: never the
    // working folder, which a bare "Loader.INI" would be.
    const SettingsLocation beside = inputs.programFolder.empty()
                                        ? SettingsLocation{}
                                        : SettingsLocation{inputs.programFolder + SettingsFileName, {}};
    if (!inputs.userFolderBuild || (inputs.fileBesideProgram && !beside.path.empty()))
        return beside;
    std::string configHome;
    if (IsAbsolute(inputs.xdgConfigHome))
        configHome = inputs.xdgConfigHome;
    else if (IsAbsolute(inputs.home))
        configHome = Joined(inputs.home, ".config");
    else if (IsAbsolute(inputs.accountHome))
        configHome = Joined(inputs.accountHome, ".config");
    else
        return beside;  // no home anywhere: the only place left
    const std::string folder = Joined(configHome, SettingsFolderName);
    return {Joined(folder, SettingsFileName), folder};
}

SettingsInputs CurrentSettingsInputs(const std::string& executablePath)
{
    SettingsInputs inputs;
    inputs.programFolder = ProgramFolder(executablePath);
    inputs.fileBesideProgram =
        !inputs.programFolder.empty() && IsExistingFile(inputs.programFolder + SettingsFileName);
    inputs.xdgConfigHome = Variable("XDG_CONFIG_HOME");
    inputs.home = Variable("HOME");
    // The password database is asked only when the rule needs it.
    if (!IsAbsolute(inputs.home))
        inputs.accountHome = AccountHome();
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
    // The parents as `mkdir -p` makes them; a parent that exists already is fine.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        if (slash + 1 < folder.size())
            (void)::mkdir(folder.substr(0, slash).c_str(), 0777);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // Exactly 0700, whatever the umask, on the folder just made and nothing in its place.
        const int made = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool modeSet = made >= 0 && ::fchmod(made, 0700) == 0;
        if (made >= 0)
            ::close(made);
        if (!modeSet)
            return false;
    } else if (errno != EEXIST) {
        return false;
    }
    return IsOwnFolder(folder);
}

}  // namespace settings
