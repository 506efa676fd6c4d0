// Where Loader.INI lives: the rule over its inputs, branch by branch, the rule of this
// build over the real environment, and the user's folder made by the first save.
#include "AppTestSupport.h"

#include "settings/IniFile.h"
#include "settings/SettingsLocation.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace apptest {
namespace {

using settings::SettingsInputs;
using settings::SettingsLocation;

struct LocationCase {
    const char* name;
    SettingsInputs inputs;
    std::string path;
    std::string folderToMake;
};

void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.name;
}

// An installed copy's inputs: no file beside /usr/bin/, a user with HOME and XDG_CONFIG_HOME.
SettingsInputs Installed(std::string xdg, std::string home, std::string account = "/home/ann")
{
    return SettingsInputs{"/usr/bin/", false, std::move(xdg), std::move(home), std::move(account), true};
}

SettingsInputs With(SettingsInputs inputs, bool beside, bool userFolderBuild)
{
    inputs.fileBesideProgram = beside;
    inputs.userFolderBuild = userFolderBuild;
    return inputs;
}

const std::string Beside = "/usr/bin/Loader.INI";
const std::string XdgFolder = "/home/ann/cfg/quenlow-downloader";
const std::string HomeFolder = "/home/ann/.config/quenlow-downloader";
const std::string AccountFolder = "/var/lib/ann/.config/quenlow-downloader";

class SettingsRule : public ::testing::TestWithParam<LocationCase> {};

TEST_P(SettingsRule, ChoosesTheFileAndTheFolderToMake)
{
    const SettingsLocation location = settings::ChooseSettingsLocation(GetParam().inputs);
    EXPECT_EQ(location.path, GetParam().path);
    EXPECT_EQ(location.folderToMake, GetParam().folderToMake);
}

INSTANTIATE_TEST_SUITE_P(
    Branches, SettingsRule,
    ::testing::Values(
        LocationCase{"SourceBuildKeepsItBesideTheExecutable",
                     With(Installed("/home/ann/cfg", "/home/ann"), false, false), Beside, ""},
        LocationCase{"SourceBuildInTheRootFolder",
                     SettingsInputs{"/", false, "/home/ann/cfg", "/home/ann", "", false}, "/Loader.INI", ""},
        LocationCase{"FileBesideTheExecutableWins", With(Installed("/home/ann/cfg", "/home/ann"), true, true),
                     Beside, ""},
        LocationCase{"XdgConfigHomeAbsolute", Installed("/home/ann/cfg", "/home/ann"),
                     XdgFolder + "/Loader.INI", XdgFolder},
        LocationCase{"XdgConfigHomeWithTrailingSlashes", Installed("/home/ann/cfg//", "/home/ann"),
                     XdgFolder + "/Loader.INI", XdgFolder},
        LocationCase{"XdgConfigHomeRelativeIsIgnored", Installed("cfg", "/home/ann"),
                     HomeFolder + "/Loader.INI", HomeFolder},
        LocationCase{"XdgConfigHomeUnsetOrEmpty", Installed("", "/home/ann/"), HomeFolder + "/Loader.INI",
                     HomeFolder},
        LocationCase{"HomeUnsetTakesThePasswordDatabase", Installed("", "", "/var/lib/ann"),
                     AccountFolder + "/Loader.INI", AccountFolder},
        LocationCase{"HomeRelativeTakesThePasswordDatabase", Installed("", "ann", "/var/lib/ann"),
                     AccountFolder + "/Loader.INI", AccountFolder},
        LocationCase{"HomeIsTheRootFolder", Installed("", "/"), "/.config/quenlow-downloader/Loader.INI",
                     "/.config/quenlow-downloader"},
        LocationCase{"NoHomeAnywhereLeavesItBesideTheExecutable", Installed("", "", ""), Beside, ""},
        // The executable's own path unknown: never a bare name in the working folder.
        LocationCase{"SourceBuildWithoutProgramFolderHasNoPlace",
                     SettingsInputs{"", true, "/home/ann/cfg", "/home/ann", "", false}, "", ""},
        LocationCase{"InstalledWithoutProgramFolderTakesTheUserFolder",
                     SettingsInputs{"", true, "/home/ann/cfg", "/home/ann", "", true},
                     XdgFolder + "/Loader.INI", XdgFolder},
        LocationCase{"InstalledWithoutProgramFolderOrHomeHasNoPlace",
                     SettingsInputs{"", false, "", "", "", true}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// This test program is a build from source: whatever the environment says, the
// file stays beside the executable, and nothing is made at a save.
TEST(SettingsRuleOfThisBuild, SourceBuildIgnoresTheUsersFolder)
{
    TempFolder folder;
    const ScopedVariable xdg("XDG_CONFIG_HOME", folder.File("config").c_str());
    const ScopedVariable home("HOME", folder.File("home").c_str());
    const SettingsLocation location = settings::FindSettingsLocation("/opt/dl/downloader");
    EXPECT_EQ(location.path, "/opt/dl/Loader.INI");
    EXPECT_EQ(location.folderToMake, "");
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the process's umask for one test.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

struct FolderCase {
    const char* name;
    mode_t umask;
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirstSave : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FirstSave, MakesTheUsersFolderForTheOwnerOnly)
{
    TempFolder home;
    const ScopedUmask mask(GetParam().umask);
    // The location as an installed copy finds it for a user whose folders are not there yet.
    const SettingsLocation location =
        settings::ChooseSettingsLocation(SettingsInputs{"/usr/bin/", false, "", home.File("ann"), "", true});
    ASSERT_EQ(location.folderToMake, home.File("ann/.config/quenlow-downloader"));

    settings::TIniFile(location.path, location.folderToMake).WriteString("Setup", "Port", "COM4");

    EXPECT_EQ(ReadBytes(location.path), "[Setup]\r\nPort=COM4\r\n");
    EXPECT_EQ(ModeOf(location.folderToMake), 0700u);
    // Parents get the usual mode under the umask, as `mkdir -p` gives them.
    EXPECT_EQ(ModeOf(home.File("ann/.config")), 0777u & ~GetParam().umask);
}

INSTANTIATE_TEST_SUITE_P(Umasks, FirstSave,
                         ::testing::Values(FolderCase{"UsualUmask", 022}, FolderCase{"OpenUmask", 0},
                                           FolderCase{"PrivateUmask", 077}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstSaveOfAnExistingFolder, KeepsItsModeAndTheFile)
{
    TempFolder home;
    const std::string folder = home.File("quenlow-downloader");
    ASSERT_EQ(::mkdir(folder.c_str(), 0750), 0);
    ::chmod(folder.c_str(), 0750);
    WriteBytes(folder + "/Loader.INI", "[Setup]\r\nPort=COM2\r\n; mine\r\n");

    settings::TIniFile(folder + "/Loader.INI", folder).WriteString("Setup", "Port", "COM3");

    EXPECT_EQ(ReadBytes(folder + "/Loader.INI"), "[Setup]\r\nPort=COM3\r\n; mine\r\n");
    EXPECT_EQ(ModeOf(folder), 0750u);
}

TEST(FirstSaveWithoutAFolder, FailsAsAnUnwritableFile)
{
    TempFolder home;
    WriteBytes(home.File("config"), "a file where the folder should be");
    const std::string folder = home.File("config/quenlow-downloader");
    const std::string path = folder + "/Loader.INI";

    try {
        settings::TIniFile(path, folder).WriteString("Setup", "Port", "COM1");
        FAIL() << "the save succeeded";
    } catch (const settings::IniWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
}

// Beside the executable, a missing folder is never made: the save fails as before.
TEST(SaveBesideTheExecutable, MakesNoFolder)
{
    TempFolder root;
    const std::string path = root.File("missing/Loader.INI");
    EXPECT_THROW(settings::TIniFile(path).WriteString("Setup", "Port", "COM1"), settings::IniWriteError);
    EXPECT_FALSE(fs::exists(root.File("missing")));
}

// The installed build's folder must be the saving user's own: a real folder that the
// user owns, or one reached only through the user's own links. Another user's link to
// a folder elsewhere, or another user's folder, fails the save and nothing is written.
struct OwnFolderCase {
    const char* name;
    uid_t saver;
    bool link;          // quenlow-downloader is a link to a folder elsewhere, else the folder itself
    uid_t linkOwner;    // when it is a link
    uid_t folderOwner;  // the owner of the folder itself
    bool saves;
};

void PrintTo(const OwnFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsFolderOwner : public ::testing::TestWithParam<OwnFolderCase> {};

TEST_P(SettingsFolderOwner, MustBeTheSaversOwn)
{
    const OwnFolderCase& row = GetParam();
    TempFolder home, elsewhere;
    for (const TempFolder* made : {&home, &elsewhere})
        ::chmod(made->Path().c_str(), 0755);
    // The saver's own configuration folder, as an installed copy finds it.
    const std::string config = home.File(".config");
    ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
    ASSERT_EQ(::chown(config.c_str(), row.saver, row.saver), 0);
    const SettingsLocation location = settings::ChooseSettingsLocation(
        SettingsInputs{"/usr/bin/", false, config, home.Path().string(), "", true});
    ASSERT_EQ(location.folderToMake, config + "/quenlow-downloader");
    // The folder itself, writable by everyone, so that only its owner decides.
    const std::string folder = row.link ? elsewhere.File("target") : location.folderToMake;
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ::chmod(folder.c_str(), 0777);
    ASSERT_EQ(::chown(folder.c_str(), row.folderOwner, row.folderOwner), 0);
    if (row.link) {
        fs::create_symlink(folder, location.folderToMake);
        ASSERT_EQ(::lchown(location.folderToMake.c_str(), row.linkOwner, row.linkOwner), 0);
    }

    const int outcome = RunAs(row.saver, [&] {
        try {
            settings::TIniFile(location.path, location.folderToMake).WriteString("Setup", "Port", "COM4");
            return 0;
        } catch (const settings::IniWriteError& error) {
            return std::string(error.what()) == "Unable to write to " + location.path ? 10 : 11;
        }
    });

    if (row.saves) {
        EXPECT_EQ(outcome, 0);
        EXPECT_EQ(ReadBytes(folder + "/Loader.INI"), "[Setup]\r\nPort=COM4\r\n");
    } else {
        EXPECT_EQ(outcome, 10);
        EXPECT_TRUE(fs::is_empty(folder)) << "a Loader.INI was written into the folder";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SettingsFolderOwner,
    ::testing::Values(OwnFolderCase{"OwnFolder", Nobody, false, 0, Nobody, true},
                      OwnFolderCase{"OwnLinkToOwnFolder", Nobody, true, Nobody, Nobody, true},
                      OwnFolderCase{"RootsOwnLinkToRootsFolder", 0, true, 0, 0, true},
                      OwnFolderCase{"RootAndAnotherUsersLinkToTheirFolder", 0, true, Nobody, Nobody, false},
                      OwnFolderCase{"RootAndAnotherUsersLinkToRootsFolder", 0, true, Nobody, 0, false},
                      OwnFolderCase{"RootAndAnotherUsersFolder", 0, false, 0, Nobody, false},
                      OwnFolderCase{"AnotherUsersLinkToOwnFolder", Nobody, true, 0, Nobody, false},
                      OwnFolderCase{"OwnLinkToAnotherUsersFolder", Nobody, true, Nobody, 0, false},
                      OwnFolderCase{"AnotherUsersFolder", Nobody, false, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
