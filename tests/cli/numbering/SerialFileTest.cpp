// The serial number's file: a take gives the number and leaves the next, a file that
// is anything but one line of digits (or that has more than one name) is refused and
// left as it was, a lock held elsewhere holds a take off for its limit only, and
// stations that run at once, are killed in a take or have their lock file removed
// under them never give one number twice.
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
#include <atomic>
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
        {"a second name (hard link)",
         [](const std::string& path) {
             std::ofstream(path + "-target") << "5\n";
             fs::create_hard_link(path + "-target", path);
         },
         "has 2 names (hard links): "},
        {"three names",
         [](const std::string& path) {
             std::ofstream(path + "-target") << "5\n";
             fs::create_hard_link(path + "-target", path);
             fs::create_hard_link(path + "-target", path + "-third");
         },
         "has 3 names (hard links): "},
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
            EXPECT_FALSE(fs::exists(path + "-target.lock"));
        }
    }
}

// Two stations given two names of one file would each lock a lock file of their own,
// and the first take's rename would move only its own name on.
TEST(SerialFile, TwoNamesOfOneFileAreRefusedEvenWhenTheSecondComesDuringATake)
{
    TempFolder folder;
    const std::string first = folder.Write("next.txt", "1000\n");
    const std::string second = folder.File("other.txt");
    fs::create_hard_link(first, second);
    for (const std::string& name : {first, second}) {
        const SerialTake take = TakeSerial(name);
        EXPECT_FALSE(take.number) << name;
        EXPECT_EQ(take.problem.substr(0, 26), "has 2 names (hard links): ") << take.problem;
    }
    EXPECT_EQ(Bytes(first), "1000\n");
    fs::remove(second);

    // A name made after the take first looked is seen in the file it holds.
    bool linked = false;
    const SerialTake take = TakeSerial(first, SerialLockLimit, [&](TakeStep step) {
        if (step == TakeStep::FileHeld && !linked) {
            fs::create_hard_link(first, second);
            linked = true;
        }
    });
    ASSERT_TRUE(linked);
    EXPECT_FALSE(take.number);
    EXPECT_EQ(take.problem.substr(0, 26), "has 2 names (hard links): ") << take.problem;
    EXPECT_EQ(Bytes(first), "1000\n");
    EXPECT_EQ(Bytes(second), "1000\n");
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

// What an operator may do to a lock file they take for one left behind.
struct LockFileChange {
    const char* name;
    std::function<void(const std::string& lockPath)> make;
};

const LockFileChange LockFileChanges[] = {
    {"removed", [](const std::string& lockPath) { fs::remove(lockPath); }},
    {"replaced",
     [](const std::string& lockPath) {
         std::ofstream(lockPath + ".other") << "";
         fs::rename(lockPath + ".other", lockPath);
     }},
};

const std::pair<TakeStep, const char*> TakeSteps[] = {
    {TakeStep::LockFileLocked, "lock file locked"},
    {TakeStep::FileHeld, "number's file held"},
    {TakeStep::NumberRead, "number read"},
    {TakeStep::NextWritten, "next number written"},
};

// At each moment of a take, the lock file removed or replaced and a second take run
// to its end (or to its limit) before the first goes on: they never give one number,
// and the file is left past both.
TEST(SerialFile, ALockFileRemovedOrReplacedInATakeNeverLetsANumberOutTwice)
{
    for (const auto& [step, stepName] : TakeSteps) {
        for (const LockFileChange& change : LockFileChanges) {
            SCOPED_TRACE(std::string(change.name) + " when the " + stepName);
            TempFolder folder;
            const std::string path = folder.Write("serial", "1000\n");
            bool acted = false;
            SerialTake second;
            const SerialTake first = TakeSerial(path, SerialLockLimit, [&](TakeStep at) {
                if (at != step || acted)
                    return;
                acted = true;
                change.make(path + ".lock");
                second = TakeSerial(path, std::chrono::milliseconds{300});
            });
            ASSERT_TRUE(acted);
            ASSERT_TRUE(first.number) << first.problem;
            std::uint64_t last = *first.number;
            if (second.number) {
                EXPECT_NE(*second.number, *first.number);
                last = std::max(last, *second.number);
            } else {
                EXPECT_EQ(second.problem, "is locked by another station for more than 300 ms");
            }
            const SerialTake third = TakeSerial(path);
            ASSERT_TRUE(third.number) << third.problem;
            EXPECT_EQ(*third.number, last + 1);
        }
    }
}

// Whether another program can lock the file at `lockPath` now.
bool LockFileIsFree(const std::string& lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const bool free = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

// A lock file removed or replaced between the lock and its check: the take locks the
// one at the path, which any program honouring the lock then finds held.
TEST(SerialFile, ATakeHoldsTheLockFileAtItsPath)
{
    for (const LockFileChange& change : LockFileChanges) {
        SCOPED_TRACE(change.name);
        TempFolder folder;
        const std::string path = folder.Write("serial", "7\n");
        const std::string lockPath = path + ".lock";
        int changes = 0;
        bool seenHeld = false;
        const SerialTake take = TakeSerial(path, SerialLockLimit, [&](TakeStep at) {
            if (at == TakeStep::LockFileLocked && changes++ == 0)
                change.make(lockPath);
            if (at == TakeStep::NumberRead)
                seenHeld = !LockFileIsFree(lockPath);
        });
        EXPECT_EQ(take.number, 7u) << take.problem;
        EXPECT_EQ(changes, 2);  // locked again, once
        EXPECT_TRUE(seenHeld);
        EXPECT_TRUE(LockFileIsFree(lockPath));
    }
}

// Stations taking while another program keeps removing the lock file, and now and
// then puts another in its place: every number is given once.
TEST(SerialFile, StationsTakingWhileTheLockFileKeepsGoingTakeEachNumberOnce)
{
    constexpr int Stations = 4;
    constexpr int TakesEach = 25;
    TempFolder folder;
    const std::string path = folder.File("serial");
    ASSERT_EQ(CreateSerialFile(path, 1), "");
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int i = 0; i < Stations; ++i)
        stations.push_back(Taker(path, TakesEach));
    std::atomic<bool> done = false;
    std::thread remover([&] {
        for (int round = 0; !done; ++round) {
            LockFileChanges[round % 4 == 3 ? 1 : 0].make(path + ".lock");
            std::this_thread::sleep_for(std::chrono::microseconds{200});
        }
    });
    std::vector<std::uint64_t> numbers;
    for (const auto& station : stations) {
        const std::vector<std::uint64_t> taken = ReportedNumbers(station->Output());
        EXPECT_EQ(station->Wait(std::chrono::seconds{30}), 0);
        EXPECT_EQ(taken.size(), static_cast<std::size_t>(TakesEach));
        numbers.insert(numbers.end(), taken.begin(), taken.end());
    }
    done = true;
    remover.join();
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a number given twice";
    std::vector<std::uint64_t> expected(Stations * TakesEach);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(numbers, expected);
}

}  // namespace
}  // namespace cli
