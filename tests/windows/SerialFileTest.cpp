// The serial number's file over the Windows calls: a take gives the number and leaves
// the next by a rename, a create refuses a file that is there, a lock that another
// handle holds stops a take after its limit, and what Windows itself refuses (a
// folder, a device, a file held open) is refused with the file left as it was.
#include "cli/numbering/SerialFile.h"
#include "cli/numbering/SerialFileCalls.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

}  // namespace
