// The serial number's file: a take gives the number and leaves the next, a file that
// is anything but one line of digits is refused and left as it was, a lock held
// elsewhere holds a take off for its limit only, and stations that run at once or are
// killed in a take never give one number twice.
#include "cli/numbering/SerialFile.h"

#include "cli/numbering/SerialFileCalls.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace cli {
namespace {

namespace fs = std::filesystem;
using test_support::ChildLaunch;
using test_support::ChildProcess;
using test_support::Stream;
using test_support::TempFolder;
using Clock = std::chrono::steady_clock;

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<unreadable>";
}

// What is at a path, for telling that a refusal left it alone: its kind, and its bytes
// or where it points.
std::string Snapshot(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    switch (status.type()) {
    case fs::file_type::not_found: return "nothing";
    case fs::file_type::regular: return "file " + Bytes(path);
    case fs::file_type::directory: return "folder";
    case fs::file_type::symlink: return "link to " + fs::read_symlink(path, error).string();
    case fs::file_type::fifo: return "fifo";
    default: return "other";
    }
}

// The lines a child wrote to its output pipe until the pipe ended.
std::vector<std::uint64_t> ReportedNumbers(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    std::vector<std::uint64_t> numbers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (lines)  // a line cut by the kill has no line end
            numbers.push_back(std::stoull(line));
    return numbers;
}

// Writes the number as one line with one write, so that a kill leaves a whole line or none.
bool Report(std::uint64_t number)
{
    const std::string line = std::to_string(number) + "\n";
    return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// A child that takes numbers from `path` and reports each on its output, `count` times
// or until it is killed.
std::unique_ptr<ChildProcess> Taker(const std::string& path, int count)
{
    ChildLaunch launch;
    launch.output = Stream::Pipe();
    launch.endsWithThisProcess = true;
    launch.body = [path, count] {
        for (int taken = 0; count < 0 || taken < count; ++taken) {
            const SerialTake take = TakeSerial(path);
            if (!take.number || !Report(*take.number))
                return 1;
        }
        return 0;
    };
    return std::make_unique<ChildProcess>(launch);
}

bool WaitReadable(int fd, std::chrono::milliseconds limit)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
}

TEST(SerialFile, TakeGivesTheNumberAndLeavesTheNext)
{
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t number;
        std::string left;
    };
    const Case cases[] = {
        {"line end", "41\n", 41, "42\n"},
        {"CR LF", "41\r\n", 41, "42\n"},
        {"no line end", "41", 41, "42\n"},
        {"leading zeros", "0099\n", 99, "100\n"},
        {"zero", "0\n", 0, "1\n"},
        {"twenty digits", "10000000000000000000\n", 10000000000000000000u, "10000000000000000001\n"},
        {"below the largest", "18446744073709551614\n", 18446744073709551614u, "18446744073709551615\n"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TempFolder folder;
        const std::string path = folder.Write("serial", each.text);
        const SerialTake take = TakeSerial(path);
        EXPECT_EQ(take.number, each.number) << take.problem;
        EXPECT_EQ(take.problem, "");
        EXPECT_EQ(Bytes(path), each.left);
        // The next number went in by a rename: no temporary file stays beside it.
        std::vector<std::string> names = folder.Names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"serial", "serial.lock"}));
    }
}

TEST(SerialFile, TakesRunOnAndAPeekTakesNothing)
{
    TempFolder folder;
    const std::string path = folder.File("serial");
    ASSERT_EQ(CreateSerialFile(path, 1000), "");
    EXPECT_EQ(Bytes(path), "1000\n");
    EXPECT_EQ(PeekSerial(path).number, 1000u);
    EXPECT_EQ(PeekSerial(path).number, 1000u);
    EXPECT_EQ(Bytes(path), "1000\n");
    for (std::uint64_t expected = 1000; expected < 1050; ++expected)
        ASSERT_EQ(TakeSerial(path).number, expected);
    EXPECT_EQ(Bytes(path), "1050\n");
    EXPECT_EQ(PeekSerial(path).number, 1050u);
}

TEST(SerialFile, TakeKeepsTheFileMode)
{
    TempFolder folder;
    const std::string path = folder.Write("serial", "5\n");
    for (const mode_t mode : {0600, 0640, 0664, 0444}) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(TakeSerial(path).number);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    EXPECT_EQ(Bytes(path), "9\n");
}

TEST(SerialFile, CreateMakesTheFileAndRefusesOneThere)
{
    TempFolder folder;
    const std::string made = folder.File("made");
    EXPECT_EQ(CreateSerialFile(made, 17), "");
    EXPECT_EQ(Bytes(made), "17\n");
    EXPECT_EQ(TakeSerial(made).number, 17u);

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"a number", [](const std::string& path) { std::ofstream(path) << "5\n"; }},
        {"an empty file", [](const std::string& path) { std::ofstream{path}; }},
        {"not a number", [](const std::string& path) { std::ofstream(path) << "serial\n"; }},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
        {"a link to nothing", [](const std::string& path) { fs::create_symlink("nowhere", path); }},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string path = folder.File(each.name);
        each.make(path);
        const std::string before = Snapshot(path);
        EXPECT_EQ(CreateSerialFile(path, 17), "already exists");
        EXPECT_EQ(Snapshot(path), before);
        EXPECT_FALSE(fs::exists(path + ".new"));
    }
    const std::string largest = folder.File("largest");
    EXPECT_EQ(CreateSerialFile(largest, std::numeric_limits<std::uint64_t>::max()),
              "cannot start at 18446744073709551615, the largest number: it has no next one");
    EXPECT_EQ(Snapshot(largest), "nothing");
}

// The step a create ends with, on its own: a file that another made after the check
// is there stays, and the new one is not renamed over it.
TEST(SerialFile, CreatesLastStepNeverReplacesAFileThere)
{
    TempFolder folder;
    const std::string made = folder.Write("serial.new", "17\n");
    const std::string there = folder.Write("serial", "5\n");
    std::string problem;
    EXPECT_EQ(platform::RenameFile(made, there, false, problem), platform::Moved::Exists) << problem;
    EXPECT_EQ(Bytes(there), "5\n");
    EXPECT_EQ(platform::RenameFile(made, folder.File("free"), false, problem), platform::Moved::Done)
        << problem;
    EXPECT_EQ(Bytes(folder.File("free")), "17\n");
    EXPECT_FALSE(fs::exists(made));
}

TEST(SerialFile, RefusesAnythingButOneLineOfDigits)
{
    const auto file = [](std::string text) {
        return [text](const std::string& path) { std::ofstream(path, std::ios::binary) << text; };
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string problem;  // its beginning
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "does not exist"},
        {"a folder", [](const std::string& path) { fs::create_directory(path); },
         "is a folder, not a regular file"},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, "is not a regular file"},
        {"a link to a number",
         [](const std::string& path) {
             std::ofstream(path + "-target") << "5\n";
             fs::create_symlink(path + "-target", path);
         },
         "is a symbolic link, not a regular file"},
        {"a link to nothing", [](const std::string& path) { fs::create_symlink("nowhere", path); },
         "is a symbolic link, not a regular file"},
        {"over 1 KiB", file(std::string(1024, '0') + "1"), "is larger than 1 KiB"},
        {"over 1 KiB of blanks", file("5\n" + std::string(1023, ' ')), "is larger than 1 KiB"},
        {"empty", file(""), "is empty, not a number"},
        {"only a line end", file("\n"), "does not hold a number (one line of decimal digits)"},
        {"leading blank", file(" 5\n"), "does not hold a number"},
        {"trailing blank", file("5 \n"), "does not hold a number"},
        {"plus sign", file("+5\n"), "does not hold a number"},
        {"minus sign", file("-5\n"), "does not hold a number"},
        {"letters", file("5a\n"), "does not hold a number"},
        {"hexadecimal", file("0x10\n"), "does not hold a number"},
        {"exponent", file("1e3\n"), "does not hold a number"},
        {"two lines", file("5\n6\n"), "does not hold a number"},
        {"two line ends", file("5\n\n"), "does not hold a number"},
        {"CR alone", file("5\r"), "does not hold a number"},
        {"LF CR", file("5\n\r"), "does not hold a number"},
        {"NUL byte", file(std::string("5\0\n", 3)), "does not hold a number"},
        {"21 digits", file("000000000000000000001\n"), "holds more than 20 digits"},
        {"past the largest", file("18446744073709551616\n"),
         "holds a number larger than 18446744073709551615"},
        {"twenty nines", file("99999999999999999999\n"), "holds a number larger than 18446744073709551615"},
        {"the largest", file("18446744073709551615\n"),
         "holds 18446744073709551615, the largest number: it has no next one"},
        {"lock file a folder",
         [](const std::string& path) {
             std::ofstream(path) << "5\n";
             fs::create_directory(path + ".lock");
         },
         "cannot be locked: "},
        {"lock file a FIFO",
         [](const std::string& path) {
             std::ofstream(path) << "5\n";
             ::mkfifo((path + ".lock").c_str(), 0600);
         },
         "cannot be locked: its lock file is not a regular file"},
        {"lock file a link",
         [](const std::string& path) {
             std::ofstream(path) << "5\n";
             fs::create_symlink(path + "-elsewhere", path + ".lock");
         },
         "cannot be locked: its lock file is a symbolic link"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TempFolder folder;
        const std::string path = folder.File("serial");
        each.make(path);
        const std::string before = Snapshot(path);
        for (const auto& look : {PeekSerial, TakeSerial}) {
            const SerialTake take = look(path, SerialLockLimit);
            EXPECT_FALSE(take.number);
            EXPECT_EQ(take.problem.substr(0, each.problem.size()), each.problem) << take.problem;
            EXPECT_EQ(Snapshot(path), before);
        }
        EXPECT_FALSE(fs::exists(path + ".new"));
        // No lock file is left beside a name that holds no file.
        if (before == "nothing") {
            EXPECT_FALSE(fs::exists(path + ".lock"));
        }
        if (fs::exists(path + "-target")) {
            EXPECT_EQ(Bytes(path + "-target"), "5\n");  // nor the file the link points to
        }
    }
}

TEST(SerialFile, RefusesADeviceWithoutOpeningItForLong)
{
    // A device at the path in a mount namespace of the child's own: /dev/null over a file.
    TempFolder folder;
    const std::string path = folder.Write("serial", "");
    ChildLaunch launch;
    launch.output = Stream::Pipe();
    launch.mounts = {{"/dev/null", path}};
    launch.body = [path] {
        const std::string line = TakeSerial(path).problem + "|" + PeekSerial(path).problem;
        return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
    };
    ChildProcess child(launch);
    const ChildProcess::Finished run = child.Collect(std::chrono::seconds{10});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, "is not a regular file|is not a regular file");
}

TEST(SerialFile, TakeThatCannotWriteTakesNothing)
{
    TempFolder folder;
    const std::string path = folder.Write("serial", "5\n");
    // The temporary file's name held by a folder that is not empty: it cannot be made.
    fs::create_directories(path + ".new/inside");
    const SerialTake take = TakeSerial(path);
    EXPECT_FALSE(take.number);
    EXPECT_EQ(take.problem.substr(0, 19), "cannot be written: ") << take.problem;
    EXPECT_EQ(Bytes(path), "5\n");
    fs::remove_all(path + ".new");
    EXPECT_EQ(TakeSerial(path).number, 5u);
}

// A child holding `<path>.lock` as any program may, with a POSIX record lock, until
// `hold` has passed; it says on its output when it holds it.
std::unique_ptr<ChildProcess> LockHolder(const std::string& path, std::chrono::milliseconds hold)
{
    ChildLaunch launch;
    launch.output = Stream::Pipe();
    launch.endsWithThisProcess = true;
    launch.body = [lockPath = path + ".lock", hold] {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0 || ::write(STDOUT_FILENO, "L", 1) != 1)
            return 1;
        ::usleep(static_cast<useconds_t>(std::chrono::microseconds(hold).count()));
        return 0;
    };
    auto child = std::make_unique<ChildProcess>(launch);
    EXPECT_TRUE(WaitReadable(child->Output(), std::chrono::seconds{5})) << "the lock was not taken";
    return child;
}

TEST(SerialFile, ALockHeldElsewhereStopsATakeAfterItsLimit)
{
    TempFolder folder;
    const std::string path = folder.Write("serial", "5\n");
    const auto holder = LockHolder(path, std::chrono::seconds{60});
    const auto start = Clock::now();
    const SerialTake take = TakeSerial(path);
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(take.number);
    EXPECT_EQ(take.problem, "is locked by another station for more than 5 s");
    EXPECT_GE(waited, std::chrono::seconds{5});
    EXPECT_LT(waited, std::chrono::seconds{8});
    EXPECT_EQ(Bytes(path), "5\n");
    EXPECT_TRUE(holder->Running());
}

TEST(SerialFile, ALockLetGoWithinTheLimitLetsTheTakeThrough)
{
    TempFolder folder;
    const std::string path = folder.Write("serial", "5\n");
    const auto holder = LockHolder(path, std::chrono::seconds{1});
    const SerialTake take = TakeSerial(path);
    EXPECT_EQ(take.number, 5u) << take.problem;
    EXPECT_EQ(Bytes(path), "6\n");
    EXPECT_EQ(holder->Wait(std::chrono::seconds{5}), 0);
}

TEST(SerialFile, StationsAtOnceTakeEachNumberOnce)
{
    constexpr int Stations = 8;
    constexpr int TakesEach = 25;
    TempFolder folder;
    const std::string path = folder.File("serial");
    ASSERT_EQ(CreateSerialFile(path, 1), "");
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int i = 0; i < Stations; ++i)
        stations.push_back(Taker(path, TakesEach));
    std::vector<std::uint64_t> numbers;
    for (const auto& station : stations) {
        const std::vector<std::uint64_t> taken = ReportedNumbers(station->Output());
        EXPECT_EQ(station->Wait(std::chrono::seconds{20}), 0);
        EXPECT_EQ(taken.size(), static_cast<std::size_t>(TakesEach));
        EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
        numbers.insert(numbers.end(), taken.begin(), taken.end());
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::uint64_t> expected(Stations * TakesEach);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(Bytes(path), std::to_string(Stations * TakesEach + 1) + "\n");
}

TEST(SerialFile, AStationKilledInATakeNeverLetsANumberComeAgain)
{
    constexpr int Kills = 20;
    TempFolder folder;
    const std::string path = folder.File("serial");
    ASSERT_EQ(CreateSerialFile(path, 1), "");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 3000);  // microseconds into the run of takes
    std::set<std::uint64_t> given;
    for (int round = 0; round < Kills; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        const auto station = Taker(path, -1);
        ASSERT_TRUE(WaitReadable(station->Output(), std::chrono::seconds{5}));
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        station->Kill();
        const std::vector<std::uint64_t> reported = ReportedNumbers(station->Output());
        ASSERT_FALSE(reported.empty());
        for (const std::uint64_t number : reported)
            EXPECT_TRUE(given.insert(number).second) << number << " given twice";
        // Whatever the kill cut, the file holds one number, past every number given.
        const std::string left = Bytes(path);
        ASSERT_TRUE(left.size() >= 2 && left.back() == '\n' &&
                    left.find_first_not_of("0123456789") == left.size() - 1)
            << left;
        const SerialTake next = TakeSerial(path);
        ASSERT_TRUE(next.number) << next.problem;
        EXPECT_GT(*next.number, *given.rbegin());
        given.insert(*next.number);
    }
}

}  // namespace
}  // namespace cli
