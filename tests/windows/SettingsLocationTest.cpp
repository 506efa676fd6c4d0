// Where Loader.INI lives on Windows: the rule over its inputs against a model of it,
// this build's rule, and a save through the system's calls into a redirected roaming
// application data folder.
#include "settings/SettingsLocation.h"
#include "settings/AppPaths.h"
#include "settings/IniFile.h"
#include "settings/WholeFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using settings::SettingsInputs;
using settings::SettingsLocation;

// A value of the application data folder, and the user's settings folder it gives;
// none where it is no absolute path.
struct AppDataCase {
    const char* name;
    std::string appData;
    std::optional<std::string> userFolder;
};

void PrintTo(const AppDataCase& c, std::ostream* os)
{
    *os << c.name;
}

// The rule as a user reads it: a plain build keeps the file beside the executable; a
// build for installing keeps it in the user's folder, unless one stands beside the
// executable, or there is no user folder. Beside an unknown executable is no place.
SettingsLocation Model(const SettingsInputs& in, const std::optional<std::string>& userFolder)
{
    const std::string beside = in.programFolder.empty() ? "" : in.programFolder + "Loader.INI";
    const bool besideWins = !in.programFolder.empty() && in.fileBesideProgram;
    if (!in.userFolderBuild || besideWins || !userFolder)
        return {beside, ""};
    return {*userFolder + "\\Loader.INI", *userFolder};
}

class WindowsSettingsRule : public ::testing::TestWithParam<AppDataCase> {};

// Every combination of the other inputs, for each value of the folder.
TEST_P(WindowsSettingsRule, MatchesTheModel)
{
    for (const std::string programFolder : {"C:\\Program Files\\Quenlow Downloader\\", ""})
        for (const bool beside : {false, true})
            for (const bool userFolderBuild : {false, true}) {
                SettingsInputs in;
                in.programFolder = programFolder;
                in.fileBesideProgram = beside;
                in.userFolderBuild = userFolderBuild;
                in.appData = GetParam().appData;
                const SettingsLocation expected = Model(in, GetParam().userFolder);
                const SettingsLocation location = settings::ChooseSettingsLocation(in);
                SCOPED_TRACE("program folder \"" + programFolder + "\", beside " + std::to_string(beside) +
                             ", installing " + std::to_string(userFolderBuild));
                EXPECT_EQ(location.path, expected.path);
                EXPECT_EQ(location.folderToMake, expected.folderToMake);
            }
}

const std::string Ann = "C:\\Users\\ann\\AppData\\Roaming\\Quenlow Downloader";

INSTANTIATE_TEST_SUITE_P(
    AppData, WindowsSettingsRule,
    ::testing::Values(
        AppDataCase{"Roaming", "C:\\Users\\ann\\AppData\\Roaming", Ann},
        AppDataCase{"TrailingSeparators", "C:\\Users\\ann\\AppData\\Roaming\\\\", Ann},
        AppDataCase{"LowerCaseDriveAndSlashes", "d:/profiles/ann", "d:/profiles/ann\\Quenlow Downloader"},
        AppDataCase{"DriveRoot", "E:\\", "E:\\Quenlow Downloader"},
        AppDataCase{"NetworkShare", "\\\\srv\\profiles\\ann\\", "\\\\srv\\profiles\\ann\\Quenlow Downloader"},
        AppDataCase{"Unknown", "", std::nullopt}, AppDataCase{"DriveRelative", "C:Roaming", std::nullopt},
        AppDataCase{"BareDrive", "C:", std::nullopt},
        AppDataCase{"CurrentDrivesRoot", "\\Users\\ann", std::nullopt},
        AppDataCase{"Relative", "AppData\\Roaming", std::nullopt},
        AppDataCase{"SeparatorsOnly", "\\\\\\", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// This test program is a plain build: the file stays beside the executable.
TEST(SettingsRuleOfThisBuild, PlainBuildKeepsItBesideTheExecutable)
{
    const SettingsLocation location = settings::FindSettingsLocation("C:\\dl\\downloader.exe");
    EXPECT_EQ(location.path, "C:\\dl\\Loader.INI");
    EXPECT_EQ(location.folderToMake, "");
}

// A folder of its own under the temporary folder, removed afterwards.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* name)
    {
        const auto base = std::filesystem::temp_directory_path();
        for (unsigned n = 0;; ++n) {
            path_ = base / (std::string("downloader-") + name + "-" +
                            std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(n));
            if (std::filesystem::create_directory(path_))
                break;
        }
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string Path() const { return path_.string(); }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Points the user's roaming application data at another folder for one test, and
// back: through the user's shell folders in the registry, where a redirection of the
// folder is kept.
class RedirectedAppData {
public:
    explicit RedirectedAppData(const std::string& folder)
    {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, ShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) !=
            ERROR_SUCCESS)
            return;
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(key_, L"AppData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            old_.emplace(size, '\0');
            if (::RegQueryValueExW(key_, L"AppData", nullptr, &oldType_, old_->data(), &size) !=
                ERROR_SUCCESS)
                return;
            old_->resize(size);
        }
        const std::wstring wide = Wide(folder);
        redirected_ =
            ::RegSetValueExW(key_, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~RedirectedAppData()
    {
        if (redirected_) {
            if (old_)
                ::RegSetValueExW(key_, L"AppData", 0, oldType_, old_->data(),
                                 static_cast<DWORD>(old_->size()));
            else
                ::RegDeleteValueW(key_, L"AppData");
        }
        if (key_)
            ::RegCloseKey(key_);
    }
    RedirectedAppData(const RedirectedAppData&) = delete;
    RedirectedAppData& operator=(const RedirectedAppData&) = delete;

    bool Redirected() const { return redirected_; }

private:
    static constexpr const wchar_t* ShellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    static std::wstring Wide(const std::string& text)
    {
        std::wstring wide(text.size() + 1, L'\0');
        const int size =
            ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
        wide.resize(size > 0 ? static_cast<std::size_t>(size - 1) : 0);
        return wide;
    }

    HKEY key_ = nullptr;
    std::optional<std::basic_string<BYTE>> old_;
    DWORD oldType_ = REG_EXPAND_SZ;
    bool redirected_ = false;
};

struct SaveCase {
    const char* name;
    bool fileBesideProgram;
    bool savedInAppData;
};

// The inputs as the system gives them, with the build's choice turned to installing;
// the first save makes the folder and writes the file there, or beside the program.
// One test for all rows: the user's shell folders are the whole user's, and tests run
// side by side.
TEST(InstalledCopySave, LandsWhereTheRuleSays)
{
    for (const SaveCase& row : {SaveCase{"FirstSaveMakesTheFolderInAppData", false, true},
                                SaveCase{"FileBesideTheProgramWins", true, false}}) {
        SCOPED_TRACE(row.name);
        ScratchFolder appData("appdata");
        ScratchFolder program("program");
        const std::string besideFile = program.Path("Loader.INI");
        if (row.fileBesideProgram)
            std::ofstream(besideFile, std::ios::binary) << "[Setup]\r\nPort=COM1\r\n";
        const RedirectedAppData redirected(appData.Path());
        ASSERT_TRUE(redirected.Redirected());

        SettingsInputs inputs = settings::CurrentSettingsInputs(program.Path("downloader.exe"));
        EXPECT_EQ(inputs.appData, appData.Path());
        EXPECT_EQ(inputs.fileBesideProgram, row.fileBesideProgram);
        inputs.userFolderBuild = true;
        const SettingsLocation location = settings::ChooseSettingsLocation(inputs);
        settings::TIniFile(location.path, location.folderToMake).WriteString("Setup", "Port", "COM4");

        const std::string userFile = appData.Path("Quenlow Downloader\\Loader.INI");
        const std::string saved = row.savedInAppData ? userFile : besideFile;
        EXPECT_EQ(location.path, saved);
        EXPECT_NE(settings::ReadWholeFile(saved).value_or("").find("Port=COM4"), std::string::npos);
        EXPECT_EQ(settings::IsExistingFile(userFile), row.savedInAppData);
        EXPECT_EQ(settings::IsExistingFile(besideFile), !row.savedInAppData);
    }
}

}  // namespace
