// Loader.INI through start-up and shutdown: what is read, what is selected, what
// is written back byte for byte, and how a save fails or keeps the file whole: links,
// files that are no settings file, and a file size limit on either save path.
#include "AppTestSupport.h"

#include "settings/IniFile.h"
#include "settings/WholeFile.h"

#include <QComboBox>

#include <algorithm>
#include <climits>
#include <csignal>
#include <optional>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {
namespace {

using app::CurrentSetup;

// One row of the round-trip table. For COM1 to COM6, selected is the name's place among the six
// fixed names (COM3 gives 2). Rows whose value falls back, or is a kept device or network path,
// expect index 0.
struct SettingsCase {
    const char* name;
    std::optional<std::string> before;  // no file when empty
    int selected;
    std::string portAfterStartup;
    std::string after;  // the whole file after the close
};

// GoogleTest finds this overload by argument lookup and prints a row as its name alone instead of
// a byte dump of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

// Mixing WindowTest with the parameter interface gives each row the window fixture's own settings
// folder and a fresh start.
class SettingsRoundTrip : public WindowTest, public ::testing::WithParamInterface<SettingsCase> {};

// Drives the whole cycle: the file is written before Start so start-up reads it, and the close is
// what saves it.
TEST_P(SettingsRoundTrip, StartupReadsAndShutdownWritesBack)
{
    const SettingsCase& row = GetParam();
    if (row.before)
        WriteBytes(SettingsPath(), *row.before);

    Start();
    EXPECT_EQ(form->ComboBox2->currentIndex(), row.selected);
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), row.portAfterStartup);
    EXPECT_EQ(CurrentSetup.Port, row.portAfterStartup);
    // With no file, nothing may appear until the close; only then does the save create it.
    if (!row.before) {
        EXPECT_FALSE(fs::exists(SettingsPath())) << "start-up must not write";
    }

    CloseWindow();
    EXPECT_FALSE(form->isVisible());
    // The whole file is compared, so any byte the save adds, drops or reorders fails the row.
    EXPECT_EQ(ReadBytes(SettingsPath()), row.after);
}

// Traces: "[setup]" with "PORT" matches without regard to case, and only the Port line is
// rewritten, as "Port=COM4". In MissingKey the new line goes at the end of [Setup], before its
// blank line. In MissingSection a line end is first added after the unterminated last line, then
// [Setup] follows. The values com2, COM7, ttyUSB0 and an empty one all fall back to COM1, which
// the close then writes. Quotes are stripped, and the first Port entry wins while a later one
// stays.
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
        SettingsCase{"SavedNetworkPortKept", "[Setup]\r\nPort=rfc2217://bench-pi:4001\r\n", 0,
                     "rfc2217://bench-pi:4001", "[Setup]\r\nPort=rfc2217://bench-pi:4001\r\n"},
        SettingsCase{"DeviceNameWithoutItsFolder", "[Setup]\r\nPort=ttyUSB0\r\n", 0, "COM1",
                     "[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"EmptyValue", "[Setup]\r\nPort=\r\n", 0, "COM1", "[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"DoubleQuotedValue", "[Setup]\r\nPort=\"COM6\"\r\n", 5, "COM6",
                     "[Setup]\r\nPort=COM6\r\n"},
        SettingsCase{"SingleQuotedValue", "[Setup]\r\nPort='COM2'\r\n", 1, "COM2",
                     "[Setup]\r\nPort=COM2\r\n"},
        SettingsCase{"MissingKey", "[Setup]\r\nBaud=19200\r\n\r\n[Other]\r\nx=1\r\n", 0, "COM1",
                     "[Setup]\r\nBaud=19200\r\nPort=COM1\r\n\r\n[Other]\r\nx=1\r\n"},
        SettingsCase{"MissingSection", "; notes\n[Ports]\nCOM1=/dev/ttyUSB0", 0, "COM1",
                     "; notes\n[Ports]\nCOM1=/dev/ttyUSB0\r\n[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"OtherSectionsKeptByteForByte",
                     "; my settings\n[Ports]\nCOM3 = /dev/ttyUSB0\n\n[Setup]\nport=COM3\nExtra = \"a "
                     "b\"\n[Z]\r\nq\r\n",
                     2, "COM3",
                     "; my settings\n[Ports]\nCOM3 = /dev/ttyUSB0\n\n[Setup]\nPort=COM3\r\nExtra = \"a "
                     "b\"\n[Z]\r\nq\r\n"},
        SettingsCase{"FirstPortEntryWins", "[Setup]\r\nPort=COM2\r\nPORT=COM5\r\n", 1, "COM2",
                     "[Setup]\r\nPort=COM2\r\nPORT=COM5\r\n"},
        // A UTF-8 byte order mark, as editors on Windows save it: skipped, and kept first.
        SettingsCase{"ByteOrderMarkBeforeTheSection", "\xEF\xBB\xBF[Setup]\r\nPort=COM3\r\n", 2, "COM3",
                     "\xEF\xBB\xBF[Setup]\r\nPort=COM3\r\n"},
        SettingsCase{"ByteOrderMarkBeforeAComment", "\xEF\xBB\xBF; mine\r\n[Setup]\r\nBaud=1\r\n", 0, "COM1",
                     "\xEF\xBB\xBF; mine\r\n[Setup]\r\nBaud=1\r\nPort=COM1\r\n"},
        SettingsCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", 0, "COM1", "\xEF\xBB\xBF[Setup]\r\nPort=COM1\r\n"},
        SettingsCase{"ByteOrderMarkWithoutSetup", "\xEF\xBB\xBF[Ports]\r\nCOM2=/dev/ttyUSB1", 0, "COM1",
                     "\xEF\xBB\xBF[Ports]\r\nCOM2=/dev/ttyUSB1\r\n[Setup]\r\nPort=COM1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys in [Ports] match COM names without regard to case, and quotes around the path are stripped.
// A name with no entry keeps the map's default, /dev/ttyS0 for COM1.
TEST_F(WindowTest, PortsSectionReachesThePortMapAtStartup)
{
    WriteBytes(SettingsPath(), "[Ports]\r\ncom2 = \"/dev/ttyUSB1\"\r\n[Setup]\r\nPort=COM2\r\n");
    Start();
    EXPECT_EQ(ports.DevicePath("COM2"), "/dev/ttyUSB1");
    EXPECT_EQ(ports.DevicePath("COM1"), "/dev/ttyS0");
}

// The file is read-only for everyone, so the close's save fails. The test expects exactly one box,
// and the window still hides.
TEST_F(WindowTest, ReadOnlySettingsFileGivesTheErrorBoxAndTheWindowStillCloses)
{
    const std::string before = "[Setup]\r\nPort=COM3\r\n";
    WriteBytes(SettingsPath(), before);
    fs::permissions(SettingsPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    MessageBoxWatcher boxes;
    Start();
    form->ComboBox2->setCurrentIndex(4);  // a pick the program makes does not count as a change
    // Sets the value the close will write directly, so a save that got through would change the
    // file and fail the last check.
    app::CurrentSetup.Port = "COM5";

    CloseWindow();
    ASSERT_EQ(boxes.shown.size(), 1u);
    // The box shows the error's text with a period added; IniWriteError's own text has none, as
    // the MissingFolder test shows.
    EXPECT_EQ(boxes.Texts()[0], "Unable to write to " + SettingsPath() + ".");
    EXPECT_EQ(boxes.shown[0].caption, "Downloader");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(app::CancelRequested);
    EXPECT_EQ(ReadBytes(SettingsPath()), before);
}

// The file is 0640 with LF line ends. After the save the mode is the same, while the inode
// differs, so a new file was renamed over the old one.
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
    // Only the rewritten Port line gets CRLF; the section line keeps its LF.
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\nPort=COM6\r\n");
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_NE(now.st_ino, old.st_ino) << "the new contents must arrive by rename, not by rewriting";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Loader.INI"}) << "no temporary file may stay behind";
}

// Both the link and its target belong to the user running the test, so the link rule lets the save
// follow it.
TEST_F(WindowTest, SaveThroughALinkReplacesTheFileItPointsTo)
{
    TempFolder elsewhere;
    const std::string real = elsewhere.File("real.ini");
    WriteBytes(real, "[Setup]\r\nPort=COM2\r\n");
    fs::create_symlink(real, SettingsPath());
    MessageBoxWatcher boxes;
    Start();
    EXPECT_EQ(CurrentSetup.Port, "COM2");
    app::CurrentSetup.Port = "COM4";
    CloseWindow();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(fs::is_symlink(SettingsPath()));
    EXPECT_EQ(ReadBytes(real), "[Setup]\r\nPort=COM4\r\n");
}

// 0666 under umask 022 gives 0644. The umask is put back before any ASSERT, so a failure cannot
// leave it changed for later tests.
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

void PrintTo(const OddContentsCase& c, std::ostream* os)
{
    *os << c.name;
}

class OddSettingsContents : public WindowTest, public ::testing::WithParamInterface<OddContentsCase> {};

// Each row starts from raw bytes and expects the port read at start-up and the exact file after
// the close.
TEST_P(OddSettingsContents, ReadAndRewrittenWithoutHarm)
{
    const OddContentsCase& row = GetParam();
    WriteBytes(SettingsPath(), row.before);
    Start();
    EXPECT_EQ(CurrentSetup.Port, row.portAfterStartup);
    CloseWindow();
    EXPECT_EQ(ReadBytes(SettingsPath()), row.after);
}

// sizeof minus one drops the literal's own terminating NUL. The (pointer, length) constructor
// keeps the embedded NUL bytes that a plain C-string constructor would stop at.
constexpr char BinaryBytes[] = "\x00\xff\x1a[\x01]\r\n\x00=\x00\r\n";
const std::string Binary(BinaryBytes, sizeof BinaryBytes - 1);
// The NUL inside the value stops it from matching any name, so COM1 is used. The row expects the
// whole file to become just the [Setup] section with Port=COM1.
constexpr char NulValueBytes[] = "[Setup]\r\nPort=CO\0M2\r\n";
const std::string NulValue(NulValueBytes, sizeof NulValueBytes - 1);
// 200000 bytes. In VeryLongLines, "COM3" followed by it is no known name, so COM1 replaces that
// line while the long lines around it stay.
const std::string Long(200000, 'x');

// OnlyCarriageReturns shows a bare CR ending a line: COM4 is read, and only the rewritten line
// gains CRLF. NoLineEndsAtAll reads COM1 and appends a Port line after the unchanged text.
// LastLineWithoutBreak and EmptyFile both end with CRLF after the save.
INSTANTIATE_TEST_SUITE_P(
    Cases, OddSettingsContents,
    ::testing::Values(
        OddContentsCase{"BinaryBytesKept", Binary + "[Setup]\r\nPort=COM2\r\n", "COM2",
                        Binary + "[Setup]\r\nPort=COM2\r\n"},
        OddContentsCase{"NulInsideTheValue", NulValue, "COM1", "[Setup]\r\nPort=COM1\r\n"},
        OddContentsCase{"VeryLongLines", Long + "\r\n[Setup]\r\nPort=COM3" + Long + "\r\n" + Long, "COM1",
                        Long + "\r\n[Setup]\r\nPort=COM1\r\n" + Long},
        OddContentsCase{"NoLineEndsAtAll", "[Setup]Port=COM2", "COM1", "[Setup]Port=COM2\r\nPort=COM1\r\n"},
        OddContentsCase{"OnlyCarriageReturns", "[Setup]\rPort=COM4\r[X]\ry=1", "COM4",
                        "[Setup]\rPort=COM4\r\n[X]\ry=1"},
        OddContentsCase{"LastLineWithoutBreak", "[Setup]\r\nPort=COM5", "COM5", "[Setup]\r\nPort=COM5\r\n"},
        OddContentsCase{"EmptyFile", "", "COM1", "[Setup]\r\nPort=COM1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Constructing the object and reading from a missing file create nothing; the read gives an empty
// result.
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
    // The file gets rw for everyone, so the saver, Nobody, may write it.
    fs::permissions(path, fs::perms::all &
                              ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    // The folder is r-x for everyone, so no temporary file can be made beside the file and a
    // rename cannot happen.
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    struct stat before {};
    ::stat(path.c_str(), &before);

    // The writer runs as a user that the folder's permissions stop (root is not stopped).
    EXPECT_EQ(RunAs(Nobody,
                    [&] {
                        try {
                            settings::TIniFile(path).WriteString("Setup", "Port", "COM4");
                            return 0;
                        } catch (...) {
                            return 1;
                        }
                    }),
              0);

    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(ReadBytes(path), "[Setup]\r\nPort=COM4\r\n; kept\r\n");
    // The same inode shows the bytes were written into the existing file rather than into a
    // renamed copy.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// How a save of the port ends, as an exit code of the process that tried it.
constexpr int Saved = 0;
constexpr int SaveRefused = 10;          // IniWriteError, with the file's path in its text
constexpr int SaveFailedOtherwise = 11;  // IniWriteError with another text, or another exception

// Turns a save into an exit code, so that it can come back from the process RunAs starts. The
// error text is compared with the exact path (for "/x/Loader.INI", "Unable to write to
// /x/Loader.INI"), and any other text or exception counts as another failure.
int SaveOutcome(const std::string& path, const std::string& port)
{
    try {
        settings::TIniFile(path).WriteString("Setup", "Port", port);
        return Saved;
    } catch (const settings::IniWriteError& error) {
        return std::string(error.what()) == "Unable to write to " + path ? SaveRefused : SaveFailedOtherwise;
    } catch (...) {
        return SaveFailedOtherwise;
    }
}

// Sorted, so comparisons do not depend on the order the directory yields its entries.
std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat gives a link's own inode rather than its target's; 0 when nothing is there.
ino_t InodeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A settings file that the running user may not write stays as it is on either
// save path: by rename (the folder is the user's) and in place (it is not).
struct ForeignFileCase {
    const char* name;
    // When true, the folder belongs to Nobody, so a temporary file could be made there. When
    // false, the folder is 0755 and left to its existing owner, so only an in-place write remains.
    bool folderIsTheUsers;
};

void PrintTo(const ForeignFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForeignSettingsFile : public ::testing::TestWithParam<ForeignFileCase> {};

TEST_P(ForeignSettingsFile, IsNeverChangedAndTheSaveFailsWithItsPath)
{
    TempFolder folder;
    const std::string path = folder.File("Loader.INI");
    const std::string before = "[Setup]\r\nPort=com2\r\n";
    WriteBytes(path, before);
    // The file goes to root with mode 0644, so Nobody may read it but never write it. These chown
    // calls need a process that may give files away, and the ASSERT stops the row when it may not.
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

    // SaveRefused means IniWriteError naming this path, not some other failure.
    EXPECT_EQ(RunAs(Nobody, [&] { return SaveOutcome(path, "COM1"); }), SaveRefused);

    struct stat now {};
    ::stat(path.c_str(), &now);
    EXPECT_EQ(ReadBytes(path), before);
    // Same inode and owner: the file was neither replaced by rename nor made anew by the saver.
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_uid, 0u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Loader.INI"}) << "no temporary file may stay behind";
}

INSTANTIATE_TEST_SUITE_P(SavePaths, ForeignSettingsFile,
                         ::testing::Values(ForeignFileCase{"ByRenameInTheUsersFolder", true},
                                           ForeignFileCase{"InPlaceInAFolderThatTakesNoNewFiles", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The error text carries the full path, including the missing folder, with no period.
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

// Takes what the window writes on standard error for one test.
class StandardErrorCapture {
public:
    // Points std::cerr at the string stream; the destructor restores the old buffer, so later
    // tests write to the real stream again.
    StandardErrorCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~StandardErrorCapture() { std::cerr.rdbuf(old_); }
    std::string Text() const { return text_.str(); }

private:
    // Must stay declared before old_: members are built in declaration order, and old_'s
    // initializer calls text_.rdbuf().
    std::ostringstream text_;
    std::streambuf* old_;
};

// What stands at a path, to see that a save left it alone: its type, inode, link text
// and, for a regular file, its bytes.
struct PathState {
    // The S_IFMT bits of the entry; 0 means nothing stood at the path.
    mode_t type = 0;
    ino_t inode = 0;
    std::string linkText;
    std::string bytes;
    // Compares all four fields, so a change of kind, inode, link text or bytes makes two states
    // unequal.
    bool operator==(const PathState&) const = default;
};

// lstat keeps links unfollowed, and a missing path gives the all-default state. Bytes are read
// only from a regular file, so a FIFO is never opened and /dev/zero is never read.
PathState StateOf(const std::string& path)
{
    PathState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return state;
    state.type = info.st_mode & S_IFMT;
    state.inode = info.st_ino;
    if (S_ISLNK(info.st_mode))
        state.linkText = fs::read_symlink(path).string();
    else if (S_ISREG(info.st_mode))
        state.bytes = ReadBytes(path);
    return state;
}

const std::string SavedCom3 = "[Setup]\r\nPort=COM3\r\n";

// A Loader.INI that is no regular file of at most 1 MiB is never read (a FIFO would
// block, /dev/zero never end) and never replaced: the defaults hold, one line on
// standard error says why, and the save at the close fails with its box.
struct NoSettingsFileCase {
    const char* name;
    // Builds the odd thing at the settings path before start-up.
    std::function<void(const std::string& path)> make;
};

void PrintTo(const NoSettingsFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoSettingsFile : public WindowTest, public ::testing::WithParamInterface<NoSettingsFileCase> {};

TEST_P(NoSettingsFile, GivesTheDefaultsOneLineAndIsNeverReplaced)
{
    GetParam().make(SettingsPath());
    const PathState before = StateOf(SettingsPath());
    // Guards that make left something at the path, or the later equality would compare two empty
    // states.
    ASSERT_NE(before.type, 0u);
    StandardErrorCapture err;
    MessageBoxWatcher boxes;
    Start();
    EXPECT_EQ(CurrentSetup.Port, "COM1");
    EXPECT_EQ(form->ComboBox2->currentIndex(), 0);
    // Exactly one line, in this wording, and nothing else on standard error.
    EXPECT_EQ(err.Text(), "downloader: Loader.INI at " + SettingsPath() +
                              " is not a regular file of at most 1 MiB: the defaults hold\n");

    CloseWindow();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Unable to write to " + SettingsPath() + "."});
    EXPECT_FALSE(form->isVisible());
    // Kind, inode, link text and bytes are all unchanged after the failed save.
    EXPECT_TRUE(StateOf(SettingsPath()) == before) << "the settings path was changed";
    // No temporary file stays beside it.
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"Loader.INI"});
}

// 2 << 20 is 2 MiB of newlines after a valid section, so the size alone rules the file out.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NoSettingsFile,
    ::testing::Values(
        NoSettingsFileCase{"LinkToDevZero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        NoSettingsFileCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        NoSettingsFileCase{"Folder", [](const std::string& p) { fs::create_directory(p); }},
        NoSettingsFileCase{
            "FileOfTwoMiBOfBlankLines",
            [](const std::string& p) { WriteBytes(p, SavedCom3 + std::string(2 << 20, '\n')); }},
        NoSettingsFileCase{"FileOneBytePastTheLimit",
                           [](const std::string& p) {
                               // SavedCom3.size() plus MaxWholeFileSize + 1 - SavedCom3.size()
                               // makes the file exactly MaxWholeFileSize + 1 bytes.
                               WriteBytes(p, SavedCom3 +
                                                 std::string(
                                                     settings::MaxWholeFileSize + 1 - SavedCom3.size(), ' '));
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

// head plus blanks is exactly MaxWholeFileSize bytes, which is read without a warning. COM5 is as
// long as COM3, so the saved file is again exactly the limit.
TEST_F(WindowTest, FileOfExactlyTheLimitIsReadAndSaved)
{
    const std::string head = "[Setup]\r\nPort=COM3\r\n";
    const std::string blanks(settings::MaxWholeFileSize - head.size(), ' ');
    WriteBytes(SettingsPath(), head + blanks);
    StandardErrorCapture err;
    Start();
    EXPECT_EQ(CurrentSetup.Port, "COM3");
    CurrentSetup.Port = "COM5";
    CloseWindow();
    EXPECT_EQ(err.Text(), "");
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM5\r\n" + blanks);
}

// Links in the settings path are followed only where the link, and what the chain of
// links leads to, belong to the user who saves (root's for root); otherwise the save
// fails and nothing is written anywhere. The file at the end may be written by anyone,
// so that only the rule on links stands between the save and that file.
struct LinkCase {
    const char* name;
    uid_t saver;
    // Ordered as followed: Loader.INI, then link1, link2, and so on.
    std::vector<uid_t> links;  // the owners of the chain's links, Loader.INI first
    uid_t fileOwner;           // the owner of the file at the end and of its folder
    bool fileExists;           // false: the chain dangles
    bool saves;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SettingsLink, IsFollowedOnlyWhenItIsTheSaversOwn)
{
    const LinkCase& row = GetParam();
    const std::string before = "[Setup]\r\nPort=COM2\r\n";
    TempFolder folder, elsewhere;
    const std::string path = folder.File("Loader.INI");
    // A dangling row points at a name never created, so the chain leads nowhere.
    const std::string real = elsewhere.File(row.fileExists ? "real.ini" : "missing.ini");
    ::chmod(folder.Path().c_str(), 0755);
    ::chmod(elsewhere.Path().c_str(), 0755);
    // The saver owns the settings folder, so a save by rename can make its temporary file there;
    // the far folder goes to the file's owner.
    ASSERT_EQ(::chown(folder.Path().c_str(), row.saver, row.saver), 0);
    ASSERT_EQ(::chown(elsewhere.Path().c_str(), row.fileOwner, row.fileOwner), 0);
    if (row.fileExists) {
        WriteBytes(real, before);
        ASSERT_EQ(::chown(real.c_str(), row.fileOwner, row.fileOwner), 0);
        ASSERT_EQ(::chmod(real.c_str(), 0666), 0);
    }
    // Loader.INI -> link1 -> ... -> the file, each link with its owner.
    for (std::size_t i = 0; i < row.links.size(); ++i) {
        // With three owners, this builds Loader.INI -> link1, link1 -> link2 and link2 -> the
        // file.
        const std::string link = i == 0 ? path : folder.File("link" + std::to_string(i));
        const std::string to = i + 1 < row.links.size() ? folder.File("link" + std::to_string(i + 1)) : real;
        fs::create_symlink(to, link);
        // lchown changes the owner of the link itself, not what it points to.
        ASSERT_EQ(::lchown(link.c_str(), row.links[i], row.links[i]), 0);
    }
    // Snapshots taken before the save, to prove a refused save touched neither the target nor the
    // folder.
    const PathState fileBefore = StateOf(real);
    const std::vector<std::string> namesBefore = NamesIn(folder.Path());

    EXPECT_EQ(RunAs(row.saver, [&] { return SaveOutcome(path, "COM4"); }), row.saves ? Saved : SaveRefused);

    const std::string after = "[Setup]\r\nPort=COM4\r\n";
    // A saved row either writes through the chain or, when it dangles, puts a file at the path
    // itself.
    if (row.saves && row.fileExists) {
        EXPECT_EQ(ReadBytes(real), after);
        EXPECT_TRUE(fs::is_symlink(path)) << "the link stays a link";
    } else if (row.saves) {
        EXPECT_FALSE(fs::is_symlink(path)) << "a dangling link of one's own is replaced by a file";
        EXPECT_EQ(ReadBytes(path), after);
        // Nothing is made at the dangling target in the other folder.
        EXPECT_TRUE(NamesIn(elsewhere.Path()).empty());
    } else {
        EXPECT_TRUE(StateOf(real) == fileBefore) << "the file the link leads to was changed";
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(NamesIn(folder.Path()), namesBefore);
        EXPECT_EQ(NamesIn(elsewhere.Path()),
                  row.fileExists ? std::vector<std::string>{"real.ini"} : std::vector<std::string>{});
    }
}

// RootAndAnotherUsersLinkToRootsFile is refused even for root, because the link is Nobody's.
// OwnLinkToRootsFileInAnotherFolder is refused because the chain ends at root's file.
INSTANTIATE_TEST_SUITE_P(
    Chains, SettingsLink,
    ::testing::Values(LinkCase{"OwnLinkToOwnFile", Nobody, {Nobody}, Nobody, true, true},
                      LinkCase{"RootsLinkToRootsFile", 0, {0}, 0, true, true},
                      LinkCase{"ChainOfOwnLinks", Nobody, {Nobody, Nobody, Nobody}, Nobody, true, true},
                      LinkCase{"OwnDanglingLink", Nobody, {Nobody}, Nobody, false, true},
                      LinkCase{"OwnDanglingChain", Nobody, {Nobody, Nobody}, Nobody, false, true},
                      LinkCase{"AnotherUsersLinkToOwnFile", Nobody, {0}, Nobody, true, false},
                      LinkCase{"AnotherUsersLinkInsideTheChain", Nobody, {Nobody, 0}, Nobody, true, false},
                      LinkCase{"AnotherUsersDanglingLink", Nobody, {0}, Nobody, false, false},
                      LinkCase{"OwnLinkToRootsFileInAnotherFolder", Nobody, {Nobody}, 0, true, false},
                      LinkCase{"RootAndAnotherUsersLinkToRootsFile", 0, {Nobody}, 0, true, false},
                      LinkCase{"RootAndOwnLinkToAnotherUsersFile", 0, {0}, Nobody, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The window run as root, with Loader.INI another user's link to a system file: the
// save fails with the usual box and the system file stays as it was.
TEST_F(WindowTest, AnotherUsersLinkToASystemFileGivesTheErrorBox)
{
    TempFolder system;
    ::chmod(system.Path().c_str(), 0755);
    const std::string target = system.File("hosts");
    WriteBytes(target, "127.0.0.1 localhost\n");
    ::chmod(target.c_str(), 0644);
    fs::create_symlink(target, SettingsPath());
    // The link itself belongs to Nobody while the window runs as the test process, so the link is
    // not the saver's own.
    ASSERT_EQ(::lchown(SettingsPath().c_str(), Nobody, Nobody), 0);
    const PathState before = StateOf(target);
    MessageBoxWatcher boxes;
    Start();
    CloseWindow();
    // The failed save gives the usual box with this path.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Unable to write to " + SettingsPath() + "."});
    EXPECT_TRUE(StateOf(target) == before) << "the system file was changed";
    EXPECT_TRUE(fs::is_symlink(SettingsPath()));
}

// Past the process's file size limit, as on a full disk, a save that lengthens the
// file fails on either path and leaves it byte for byte as it was: by rename the copy
// fails, in place the room for the new length is asked for before a byte is written,
// so the file is not even written to (no write or cut reaches it).
struct SizeLimitCase {
    const char* name;
    // When true, the folder goes to Nobody, so the save can go by rename; otherwise it must write
    // in place.
    bool folderTakesNewFiles;
};

void PrintTo(const SizeLimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveAtTheFileSizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(SaveAtTheFileSizeLimit, FailsAndLeavesTheFileWhole)
{
    TempFolder folder;
    const std::string path = folder.File("Loader.INI");
    const std::string before =
        "[Setup]\r\nPort=COM2\r\n; the adapter on the left\r\n[Ports]\r\nCOM2=/dev/ttyUSB1\r\n";
    WriteBytes(path, before);
    // Nobody owns the file, so the only thing stopping the save is the size limit.
    ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
    ::chmod(folder.Path().c_str(), 0755);
    if (GetParam().folderTakesNewFiles) {
        ASSERT_EQ(::chown(folder.Path().c_str(), Nobody, Nobody), 0);
    }
    // Recorded to show afterwards that no rename replaced the file.
    const ino_t inode = InodeOf(path);
    // Every write and every change of length of the file, however it ends.
    const int changes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(changes, 0);
    // IN_MODIFY is raised by writes and by truncation, so any touch of the file queues an event.
    ASSERT_GE(::inotify_add_watch(changes, path.c_str(), IN_MODIFY), 0);

    EXPECT_EQ(RunAs(Nobody,
                    [&] {
                        // By default SIGXFSZ ends a process that writes past RLIMIT_FSIZE.
                        // Ignoring it makes the write fail with EFBIG instead, so the save can
                        // report the error.
                        std::signal(SIGXFSZ, SIG_IGN);
                        // The limit is the file's current size. "/dev/ttyUSB1" is 8 bytes longer
                        // than "COM2", so the new contents cannot fit.
                        const rlimit limit{before.size(), before.size()};
                        // 126 is none of the save codes, so a failed setrlimit cannot pass as a
                        // refused save.
                        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                            return 126;
                        return SaveOutcome(path, "/dev/ttyUSB1");
                    }),
              SaveRefused);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(InodeOf(path), inode);
    // Room for one event with the longest name.
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    // With IN_NONBLOCK, read fails instead of waiting when no event is queued, so a negative
    // result means no write reached the file.
    EXPECT_LT(::read(changes, event, sizeof event), 0) << "the file was written to before the save failed";
    ::close(changes);
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"Loader.INI"}) << "no temporary file stays";
}

// ByRename and InPlace cover both save paths.
INSTANTIATE_TEST_SUITE_P(SavePaths, SaveAtTheFileSizeLimit,
                         ::testing::Values(SizeLimitCase{"ByRename", true}, SizeLimitCase{"InPlace", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
