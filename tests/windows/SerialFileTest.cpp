// The serial number's file over the Windows calls: a take gives the number and leaves
// the next by a rename, a create refuses a file that is there, a lock that another
// handle holds stops a take after its limit, whatever spelling of the name Windows
// rewrites, a lock file cannot be removed under a take, and what Windows itself refuses
// (a folder, a device, a file held open, a file with two names) is refused with the
// file left as it was.
#include "cli/numbering/SerialFile.h"
#include "cli/numbering/SerialFileCalls.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using Clock = std::chrono::steady_clock;

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<unreadable>";
}

// Another program's exclusive lock on a file, held until the object goes.
class HeldLock {
public:
    explicit HeldLock(const std::string& path)
        : file_(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        EXPECT_NE(file_, INVALID_HANDLE_VALUE);
        OVERLAPPED whole{};
        EXPECT_TRUE(::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    }
    ~HeldLock()
    {
        OVERLAPPED whole{};
        ::UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &whole);
        ::CloseHandle(file_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    HANDLE file_;
};

std::vector<std::string> SortedNames(const TempFolder& folder)
{
    std::vector<std::string> names = folder.Names();
    std::sort(names.begin(), names.end());
    return names;
}

// The short 8.3 name Windows gives the file at `path`, which must differ from its own.
std::string ShortName(const std::string& path)
{
    std::string name(MAX_PATH, '\0');
    const DWORD length = ::GetShortPathNameA(path.c_str(), name.data(), static_cast<DWORD>(name.size()));
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, name.size());
    name.resize(std::min<std::size_t>(length, name.size()));
    EXPECT_NE(fs::path(name).filename(), fs::path(path).filename()) << name;
    return name;
}

TEST(SerialFileOnWindows, TakeGivesTheNumberAndLeavesTheNext)
{
    TempFolder folder;
    const std::string path = folder.Write("serial", "41\r\n");
    for (std::uint64_t expected = 41; expected < 45; ++expected) {
        const cli::SerialTake take = cli::TakeSerial(path);
        EXPECT_EQ(take.number, expected) << take.problem;
    }
    EXPECT_EQ(Bytes(path), "45\n");
    EXPECT_EQ(cli::PeekSerial(path).number, 45u);
    EXPECT_EQ(Bytes(path), "45\n");
    std::vector<std::string> names = folder.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"serial", "serial.lock"}));
}

TEST(SerialFileOnWindows, CreateMakesTheFileAndRefusesOneThere)
{
    TempFolder folder;
    const std::string path = folder.File("serial");
    EXPECT_EQ(cli::CreateSerialFile(path, 300), "");
    EXPECT_EQ(Bytes(path), "300\n");
    EXPECT_EQ(cli::CreateSerialFile(path, 1), "already exists");
    EXPECT_EQ(Bytes(path), "300\n");
    const std::string empty = folder.Write("empty", "");
    EXPECT_EQ(cli::CreateSerialFile(empty, 1), "already exists");
    EXPECT_EQ(Bytes(empty), "");
    fs::create_directory(folder.File("folder"));
    EXPECT_EQ(cli::CreateSerialFile(folder.File("folder"), 1), "already exists");
    EXPECT_TRUE(fs::is_directory(folder.File("folder")));
    EXPECT_FALSE(fs::exists(path + ".new"));
}

// A create's last step on its own: a file made after the check is not renamed over.
TEST(SerialFileOnWindows, CreatesLastStepNeverReplacesAFileThere)
{
    TempFolder folder;
    const std::string made = folder.Write("serial.new", "17\n");
    const std::string there = folder.Write("serial", "5\n");
    std::string problem;
    EXPECT_EQ(cli::platform::RenameFile(made, there, false, problem), cli::platform::Moved::Exists)
        << problem;
    EXPECT_EQ(Bytes(there), "5\n");
    EXPECT_EQ(cli::platform::RenameFile(made, folder.File("free"), false, problem),
              cli::platform::Moved::Done)
        << problem;
    EXPECT_EQ(Bytes(folder.File("free")), "17\n");
    EXPECT_FALSE(fs::exists(made));
}

TEST(SerialFileOnWindows, ALockHeldByAnotherHandleStopsATakeAfterItsLimit)
{
    TempFolder folder;
    const std::string path = folder.Write("serial", "5\n");
    const HANDLE other = ::CreateFileA((path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED whole{};
    ASSERT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    const auto start = Clock::now();
    const cli::SerialTake take = cli::TakeSerial(path);
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(take.number);
    EXPECT_EQ(take.problem, "is locked by another station for more than 5 s");
    EXPECT_GE(waited, std::chrono::seconds{5});
    EXPECT_LT(waited, std::chrono::seconds{8});
    EXPECT_EQ(Bytes(path), "5\n");
    // Let go, the lock is there for the next take.
    ASSERT_TRUE(::UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &whole));
    ::CloseHandle(other);
    EXPECT_EQ(cli::TakeSerial(path).number, 5u);
    EXPECT_EQ(Bytes(path), "6\n");
}

TEST(SerialFileOnWindows, RefusesWhatWindowsCannotNumberFrom)
{
    TempFolder folder;
    const std::string missing = folder.File("missing");
    EXPECT_EQ(cli::TakeSerial(missing).problem, "does not exist");
    EXPECT_FALSE(fs::exists(missing));

    const std::string inFolderMissing = folder.File("gone\\serial");
    EXPECT_EQ(cli::TakeSerial(inFolderMissing).problem, "does not exist");

    const std::string folderPath = folder.File("folder");
    fs::create_directory(folderPath);
    EXPECT_EQ(cli::TakeSerial(folderPath).problem, "is a folder, not a regular file");
    EXPECT_TRUE(fs::is_directory(folderPath));

    const std::string lockedByFolder = folder.Write("locked", "5\n");
    fs::create_directory(lockedByFolder + ".lock");
    EXPECT_EQ(cli::TakeSerial(lockedByFolder).problem,
              "cannot be locked: its lock file is not a regular file");
    EXPECT_EQ(Bytes(lockedByFolder), "5\n");

    const std::string large = folder.Write("large", std::string(1025, '0'));
    EXPECT_EQ(cli::TakeSerial(large).problem, "is larger than 1 KiB");

    const std::string word = folder.Write("word", "five\r\n");
    EXPECT_EQ(cli::TakeSerial(word).problem, "does not hold a number (one line of decimal digits)");
    EXPECT_EQ(Bytes(word), "five\r\n");

    // A device's name opens the device, wherever it stands.
    const cli::SerialTake device = cli::TakeSerial("NUL");
    EXPECT_FALSE(device.number);
    EXPECT_EQ(device.problem, "is not a regular file");

    // A file that another program holds open without sharing its deletion cannot be
    // renamed over: the take fails, the number stays.
    const std::string held = folder.Write("held", "5\n");
    const HANDLE reader = ::CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const cli::SerialTake refused = cli::TakeSerial(held);
    ::CloseHandle(reader);
    EXPECT_FALSE(refused.number);
    EXPECT_EQ(refused.problem.substr(0, 19), "cannot be written: ") << refused.problem;
    EXPECT_EQ(Bytes(held), "5\n");
    EXPECT_FALSE(fs::exists(held + ".new"));
    EXPECT_EQ(cli::TakeSerial(held).number, 5u);
}

// Windows opens a name without its trailing dots and blanks, and a short 8.3 name or
// another case as the long name: each spelling locks the lock file beside the file it
// opens, so a station holding that lock holds off a take given any of them.
TEST(SerialFileOnWindows, EverySpellingOfTheNameLocksTheSameLockFile)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string& plain)> spell;
    };
    const Case cases[] = {
        {"plain", [](const std::string& plain) { return plain; }},
        {"trailing dot", [](const std::string& plain) { return plain + "."; }},
        {"trailing blank", [](const std::string& plain) { return plain + " "; }},
        {"trailing dots and blanks", [](const std::string& plain) { return plain + ". . "; }},
        {"upper case",
         [](const std::string& plain) {
             return (fs::path(plain).parent_path() / "SERIALNUMBER.TXT").string();
         }},
        {"short name", ShortName},
    };
    for (const Case& each : cases) {
        TempFolder folder;
        const std::string plain = folder.Write("serialnumber.txt", "41\n");
        const std::string spelled = each.spell(plain);
        SCOPED_TRACE(std::string(each.name) + ": " + spelled);
        {
            const HeldLock station(plain + ".lock");
            const cli::SerialTake held = cli::TakeSerial(spelled, std::chrono::milliseconds{300});
            EXPECT_FALSE(held.number);
            EXPECT_EQ(held.problem, "is locked by another station for more than 300 ms");
            EXPECT_FALSE(cli::PeekSerial(spelled, std::chrono::milliseconds{300}).number);
            EXPECT_EQ(Bytes(plain), "41\n");
        }
        const cli::SerialTake take = cli::TakeSerial(spelled);
        EXPECT_EQ(take.number, 41u) << take.problem;
        EXPECT_EQ(cli::PeekSerial(spelled).number, 42u);
        EXPECT_EQ(cli::CreateSerialFile(spelled, 1), "already exists");
        EXPECT_EQ(Bytes(plain), "42\n");
        // The file keeps its name, and nothing else is left beside it.
        EXPECT_EQ(SortedNames(folder),
                  (std::vector<std::string>{"serialnumber.txt", "serialnumber.txt.lock"}));
    }
}

TEST(SerialFileOnWindows, TwoNamesOfOneFileAreRefused)
{
    TempFolder folder;
    const std::string first = folder.Write("next.txt", "1000\n");
    const std::string second = folder.File("other.txt");
    ASSERT_TRUE(::CreateHardLinkA(second.c_str(), first.c_str(), nullptr));
    for (const std::string& name : {first, second}) {
        const cli::SerialTake take = cli::TakeSerial(name);
        EXPECT_FALSE(take.number) << name;
        EXPECT_EQ(take.problem.substr(0, 26), "has 2 names (hard links): ") << take.problem;
    }
    EXPECT_EQ(Bytes(first), "1000\n");
    EXPECT_EQ(SortedNames(folder), (std::vector<std::string>{"next.txt", "other.txt"}));
}

// At each moment of a take, the lock file can be neither removed nor replaced, and a
// second take waits: one number is never given twice.
TEST(SerialFileOnWindows, ALockFileStaysWhileATakeHoldsIt)
{
    const cli::TakeStep steps[] = {cli::TakeStep::LockFileLocked, cli::TakeStep::FileHeld,
                                   cli::TakeStep::NumberRead, cli::TakeStep::NextWritten};
    for (const cli::TakeStep step : steps) {
        SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)));
        TempFolder folder;
        const std::string path = folder.Write("serial", "1000\n");
        const std::string lockPath = path + ".lock";
        const std::string other = folder.Write("other", "");
        bool acted = false;
        cli::SerialTake second;
        const cli::SerialTake first = cli::TakeSerial(path, cli::SerialLockLimit, [&](cli::TakeStep at) {
            if (at != step || acted)
                return;
            acted = true;
            EXPECT_FALSE(::DeleteFileA(lockPath.c_str()));
            EXPECT_FALSE(::MoveFileExA(other.c_str(), lockPath.c_str(), MOVEFILE_REPLACE_EXISTING));
            second = cli::TakeSerial(path, std::chrono::milliseconds{300});
        });
        ASSERT_TRUE(acted);
        EXPECT_EQ(first.number, 1000u) << first.problem;
        EXPECT_FALSE(second.number);
        EXPECT_EQ(second.problem, "is locked by another station for more than 300 ms");
        EXPECT_EQ(cli::TakeSerial(path).number, 1001u);
        EXPECT_TRUE(fs::exists(other));
        // Let go, it may be removed.
        EXPECT_TRUE(::DeleteFileA(lockPath.c_str()));
    }
}

}  // namespace
