// Loader.INI through start-up and shutdown: what is read, what is selected, what
// is written back byte for byte, and how a save fails or keeps the file whole.
#include "AppTestSupport.h"

#include "settings/IniFile.h"

#include <QComboBox>

#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {
namespace {

using app::CurrentSetup;

struct SettingsCase {
    const char* name;
    std::optional<std::string> before;  // no file when empty
    int selected;
    std::string portAfterStartup;
    std::string after;  // the whole file after the close
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsRoundTrip : public WindowTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsRoundTrip, StartupReadsAndShutdownWritesBack)
{
    const SettingsCase& row = GetParam();
    if (row.before)
        WriteBytes(SettingsPath(), *row.before);

    Start();
    EXPECT_EQ(form->ComboBox2->currentIndex(), row.selected);
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), row.portAfterStartup);
    EXPECT_EQ(CurrentSetup.Port, row.portAfterStartup);
    if (!row.before) {
        EXPECT_FALSE(fs::exists(SettingsPath())) << "start-up must not write";
    }

    CloseWindow();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadBytes(SettingsPath()), row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRoundTrip,
    ::testing::Values(
        SettingsCase{"MissingFile", std::nullopt, 0, "COM1", "[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"Com3", "[Setup]\r\nPort=COM3\r\n", 2, "COM3", "[Setup]\r\nPort=COM3\r\n"},
        SettingsCase{"LowerCaseSectionCapitalKey", "[setup]\r\nPORT=COM4\r\n", 3, "COM4",
                     "[setup]\r\nPort=COM4\r\n"},
        SettingsCase{"BlanksAroundEquals", "  [ Setup ]  \r\n  Port  =  COM5  \r\n", 4, "COM5",
                     "  [ Setup ]  \r\nPort=COM5\r\n"},
        SettingsCase{"LowerCaseValue", "[Setup]\r\nPort=com2\r\n", 0, "COM1", "[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"Com7", "[Setup]\r\nPort=COM7\r\n", 0, "COM1", "[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"SavedDevicePathKept", "[Setup]\r\nPort=/dev/ttyUSB0\r\n", 0, "/dev/ttyUSB0",
                     "[Setup]\r\nPort=/dev/ttyUSB0\r\n"},
        SettingsCase{"DeviceNameWithoutItsFolder", "[Setup]\r\nPort=ttyUSB0\r\n", 0, "COM1",
                     "[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"EmptyValue", "[Setup]\r\nPort=\r\n", 0, "COM1", "[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"DoubleQuotedValue", "[Setup]\r\nPort=\"COM6\"\r\n", 5, "COM6", "[Setup]\r\nPort=COM6\r\n"},
        SettingsCase{"SingleQuotedValue", "[Setup]\r\nPort='COM2'\r\n", 1, "COM2", "[Setup]\r\nPort=COM2\r\n"},
        SettingsCase{"MissingKey", "[Setup]\r\nBaud=19200\r\n\r\n[Other]\r\nx=1\r\n", 0, "COM1",
                     "[Setup]\r\nBaud=19200\r\nPort=COM1\r\n\r\n[Other]\r\nx=1\r\n"},
        SettingsCase{"MissingSection", "; notes\n[Ports]\nCOM1=/dev/ttyUSB0", 0, "COM1",
                     "; notes\n[Ports]\nCOM1=/dev/ttyUSB0\r\n[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"OtherSectionsKeptByteForByte",
                     "; my settings\n[Ports]\nCOM3 = /dev/ttyUSB0\n\n[Setup]\nport=COM3\nExtra = \"a b\"\n[Z]\r\nq\r\n",
                     2, "COM3",
                     "; my settings\n[Ports]\nCOM3 = /dev/ttyUSB0\n\n[Setup]\nPort=COM3\r\nExtra = \"a b\"\n[Z]\r\nq\r\n"},
        SettingsCase{"FirstPortEntryWins", "[Setup]\r\nPort=COM2\r\nPORT=COM5\r\n", 1, "COM2",
                     "[Setup]\r\nPort=COM2\r\nPORT=COM5\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, PortsSectionReachesThePortMapAtStartup)
{
    WriteBytes(SettingsPath(), "[Ports]\r\ncom2 = \"/dev/ttyUSB1\"\r\n[Setup]\r\nPort=COM2\r\n");
    Start();
    EXPECT_EQ(ports.DevicePath("COM2"), "/dev/ttyUSB1");
    EXPECT_EQ(ports.DevicePath("COM1"), "/dev/ttyS0");
}

TEST_F(WindowTest, DirectoryNamedLikeTheSettingsFileIsNoSettingsFile)
{
    fs::create_directory(SettingsPath());
    MessageBoxWatcher boxes;
    Start();
    EXPECT_EQ(CurrentSetup.Port, "COM1");
    CloseWindow();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Unable to write to " + SettingsPath() + "."});
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowTest, ReadOnlySettingsFileGivesTheErrorBoxAndTheWindowStillCloses)
{
    const std::string before = "[Setup]\r\nPort=COM3\r\n";
    WriteBytes(SettingsPath(), before);
    fs::permissions(SettingsPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    MessageBoxWatcher boxes;
    Start();
    form->ComboBox2->setCurrentIndex(4);  // a pick the program makes does not count as a change
    app::CurrentSetup.Port = "COM5";

    CloseWindow();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], "Unable to write to " + SettingsPath() + ".");
    EXPECT_EQ(boxes.shown[0].caption, "Downloader");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(app::CancelRequested);
    EXPECT_EQ(ReadBytes(SettingsPath()), before);
}

TEST_F(WindowTest, SaveReplacesTheFileWholeAndKeepsItsPermissions)
{
    WriteBytes(SettingsPath(), "[Setup]\nPort=COM2\n");
    fs::permissions(SettingsPath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat old {};
    ::stat(SettingsPath().c_str(), &old);
    Start();
    app::CurrentSetup.Port = "COM6";
    CloseWindow();

    struct stat now {};
    ::stat(SettingsPath().c_str(), &now);
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\nPort=COM6\r\n");
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_NE(now.st_ino, old.st_ino) << "the new contents must arrive by rename, not by rewriting";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Loader.INI"}) << "no temporary file may stay behind";
}

TEST_F(WindowTest, SaveThroughALinkReplacesTheFileItPointsTo)
{
    TempFolder elsewhere;
    const std::string real = elsewhere.File("real.ini");
    WriteBytes(real, "[Setup]\r\nPort=COM2\r\n");
    fs::create_symlink(real, SettingsPath());
    Start();
    EXPECT_EQ(CurrentSetup.Port, "COM2");
    app::CurrentSetup.Port = "COM4";
    CloseWindow();
    EXPECT_TRUE(fs::is_symlink(SettingsPath()));
    EXPECT_EQ(ReadBytes(real), "[Setup]\r\nPort=COM4\r\n");
}

TEST_F(WindowTest, NewFileGetsTheUsualPermissions)
{
    const mode_t mask = ::umask(022);
    Start();
    CloseWindow();
    ::umask(mask);
    struct stat now {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 0777, 0644u);
}

// Contents that no tool writes must neither crash start-up nor be damaged by a save.
struct OddContentsCase {
    const char* name;
    std::string before;
    std::string portAfterStartup;
    std::string after;
};

void PrintTo(const OddContentsCase& c, std::ostream* os) { *os << c.name; }

class OddSettingsContents : public WindowTest, public ::testing::WithParamInterface<OddContentsCase> {};

TEST_P(OddSettingsContents, ReadAndRewrittenWithoutHarm)
{
    const OddContentsCase& row = GetParam();
    WriteBytes(SettingsPath(), row.before);
    Start();
    EXPECT_EQ(CurrentSetup.Port, row.portAfterStartup);
    CloseWindow();
    EXPECT_EQ(ReadBytes(SettingsPath()), row.after);
}

constexpr char BinaryBytes[] = "\x00\xff\x1a[\x01]\r\n\x00=\x00\r\n";
const std::string Binary(BinaryBytes, sizeof BinaryBytes - 1);
constexpr char NulValueBytes[] = "[Setup]\r\nPort=CO\0M2\r\n";
const std::string NulValue(NulValueBytes, sizeof NulValueBytes - 1);
const std::string Long(200000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, OddSettingsContents,
    ::testing::Values(
        OddContentsCase{"BinaryBytesKept", Binary + "[Setup]\r\nPort=COM2\r\n", "COM2",
                        Binary + "[Setup]\r\nPort=COM2\r\n"},
        OddContentsCase{"NulInsideTheValue", NulValue, "COM1",
                        "[Setup]\r\nPort=COM1\r\n"},
        OddContentsCase{"VeryLongLines", Long + "\r\n[Setup]\r\nPort=COM3" + Long + "\r\n" + Long, "COM1",
                        Long + "\r\n[Setup]\r\nPort=COM1\r\n" + Long},
        OddContentsCase{"NoLineEndsAtAll", "[Setup]Port=COM2", "COM1", "[Setup]Port=COM2\r\nPort=COM1\r\n"},
        OddContentsCase{"OnlyCarriageReturns", "[Setup]\rPort=COM4\r[X]\ry=1", "COM4",
                        "[Setup]\rPort=COM4\r\n[X]\ry=1"},
        OddContentsCase{"LastLineWithoutBreak", "[Setup]\r\nPort=COM5", "COM5", "[Setup]\r\nPort=COM5\r\n"},
        OddContentsCase{"EmptyFile", "", "COM1", "[Setup]\r\nPort=COM1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, CreatingTheObjectTouchesNoFile)
{
    TempFolder folder;
    settings::TIniFile ini(folder.File("Loader.INI"));
    EXPECT_TRUE(ini.ReadSectionValues("Setup").empty());
    EXPECT_FALSE(fs::exists(folder.File("Loader.INI")));
}

TEST(IniFile, WritableFileInAFolderThatTakesNoNewFilesIsRewrittenInPlace)
{
    TempFolder folder;
    const std::string path = folder.File("Loader.INI");
    WriteBytes(path, "[Setup]\r\nPort=COM2\r\n; kept\r\n");
    fs::permissions(path, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    struct stat before {};
    ::stat(path.c_str(), &before);

    // The writer runs as a user that the folder's permissions stop (root is not stopped).
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t Nobody = 65534;
        if (::geteuid() == 0 && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(3);
        try {
            settings::TIniFile(path).WriteString("Setup", "Port", "COM4");
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(ReadBytes(path), "[Setup]\r\nPort=COM4\r\n; kept\r\n");
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A settings file that the running user may not write stays as it is on either
// save path: by rename (the folder is the user's) and in place (it is not).
struct ForeignFileCase {
    const char* name;
    bool folderIsTheUsers;
};

void PrintTo(const ForeignFileCase& c, std::ostream* os) { *os << c.name; }

class ForeignSettingsFile : public ::testing::TestWithParam<ForeignFileCase> {};

TEST_P(ForeignSettingsFile, IsNeverChangedAndTheSaveFailsWithItsPath)
{
    constexpr uid_t Nobody = 65534;
    TempFolder folder;
    const std::string path = folder.File("Loader.INI");
    const std::string before = "[Setup]\r\nPort=com2\r\n";
    WriteBytes(path, before);
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    if (GetParam().folderIsTheUsers)
        ASSERT_EQ(::chown(folder.Path().c_str(), Nobody, Nobody), 0);
    else
        fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    struct stat old {};
    ::stat(path.c_str(), &old);

    // Exit 0: the save failed with the path in its text; 1: it went through; 2: other text.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(3);
        try {
            settings::TIniFile(path).WriteString("Setup", "Port", "COM1");
            ::_exit(1);
        } catch (const settings::IniWriteError& error) {
            ::_exit(std::string(error.what()) == "Unable to write to " + path ? 0 : 2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    struct stat now {};
    ::stat(path.c_str(), &now);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_uid, 0u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Loader.INI"}) << "no temporary file may stay behind";
}

INSTANTIATE_TEST_SUITE_P(SavePaths, ForeignSettingsFile, ::testing::Values(
    ForeignFileCase{"ByRenameInTheUsersFolder", true},
    ForeignFileCase{"InPlaceInAFolderThatTakesNoNewFiles", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, MissingFolderFailsWithTheFullPath)
{
    TempFolder folder;
    settings::TIniFile ini(folder.File("gone/Loader.INI"));
    try {
        ini.WriteString("Setup", "Port", "COM1");
        FAIL() << "the write must fail";
    } catch (const settings::IniWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + folder.File("gone/Loader.INI"));
    }
}

}  // namespace
}  // namespace apptest
