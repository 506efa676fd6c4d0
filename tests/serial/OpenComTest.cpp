// Opening and closing the port: each failing step, exclusive access, bad names, no
// descriptor left behind, the modem lines after opening, the user's line and who holds it.
#include "serial/ComPort.h"
#include "tests/serial/FaultyPlatform.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace serial_test {
namespace {

using serial::ComPort;
using serial::ModemLines;
using serial::OpenResult;
using test_support::PseudoTerminal;

int OpenDescriptorCount()
{
    // Counts this process's open descriptors by listing /proc/self/fd; the listing's own
    // descriptor is open during each count alike, so comparing a count before and after stays
    // exact.
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(entries, std::filesystem::directory_iterator{}));
}

// Whether some other program could take the device now.
bool Available(const std::string& path)
{
    // A fresh ComPort on the real platform stands for another program: Opened means nothing held
    // the device at that moment.
    ComPort other;
    return other.OpenCom(path) == OpenResult::Opened;
}

// One row per way the opening can fail: which platform call fails, with which errno, and at which
// call of that kind, counting from 1, together with what the caller must then see.
struct OpeningFailure {
    const char* name;
    Call call;
    int error;
    int occurrence;
    // When set, no call is made to fail: the second GetAttributes, the read-back after writing,
    // reports 9600 baud instead, and error is left at 0.
    bool keepsOtherSpeed;  // the device accepts the settings but reports another speed
    OpenResult result;
    bool held;           // the device stays in ComHandle until CloseCom
    const char* detail;  // text the user's line must contain
};

// Gives gtest the row's name to print, so a failing case is reported by name rather than as the
// struct's raw bytes.
void PrintTo(const OpeningFailure& c, std::ostream* os)
{
    *os << c.name;
}

class OpeningFailureTest : public testing::TestWithParam<OpeningFailure> {};

TEST_P(OpeningFailureTest, StopsAtItsStepAndHoldsTheDeviceOnlyWhenItOpened)
{
    const OpeningFailure& row = GetParam();
    PseudoTerminal pty;
    FaultyPlatform platform;
    // A speed row and a failure row are exclusive: ChangeReadBack edits the second settings read,
    // FailOn makes the chosen call fail.
    if (row.keepsOtherSpeed)
        platform.ChangeReadBack(2, [](termios& settings) { cfsetospeed(&settings, B9600); });
    else
        platform.FailOn(row.call, row.error, row.occurrence);
    // Taken once the pseudo terminal and the fake platform exist, so only what the port opens or
    // leaks moves the count.
    const int descriptorsBefore = OpenDescriptorCount();

    ComPort port(platform);
    EXPECT_EQ(port.OpenCom(pty.SlavePath()), row.result);
    EXPECT_EQ(port.HoldsPort(), row.held);
    // A held device is exclusive to this port, so holding and being available to another opener
    // must always disagree.
    EXPECT_EQ(Available(pty.SlavePath()), !row.held);
    const std::string detail = port.OpenFailureDetail();
    // Every failure line names the device path as well as the text of its own step.
    EXPECT_NE(detail.find(pty.SlavePath()), std::string::npos) << detail;
    EXPECT_NE(detail.find(row.detail), std::string::npos) << detail;

    // CloseCom must also release a device that failed after it opened; afterwards the fake's count
    // and the process's real descriptor count are both back.
    port.CloseCom();
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_EQ(platform.OpenDescriptors(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    EXPECT_TRUE(Available(pty.SlavePath()));
}

// The first five rows fail before the settings are read and leave nothing held; from reading the
// settings on, the device stays held until CloseCom. EBUSY at open and EWOULDBLOCK on flock both
// point the user at ModemManager.
INSTANTIATE_TEST_SUITE_P(
    EachStep, OpeningFailureTest,
    testing::Values(OpeningFailure{"NoDevice", Call::Open, ENOENT, 1, false, OpenResult::OpenFailed, false,
                                   "No such file or directory"},
                    OpeningFailure{"PermissionDenied", Call::Open, EACCES, 1, false, OpenResult::OpenFailed,
                                   false, "dialout"},
                    OpeningFailure{"BusyAtOpen", Call::Open, EBUSY, 1, false, OpenResult::OpenFailed, false,
                                   "ModemManager"},
                    OpeningFailure{"LockedElsewhere", Call::Flock, EWOULDBLOCK, 1, false,
                                   OpenResult::OpenFailed, false, "ModemManager"},
                    OpeningFailure{"ExclusiveRefused", Call::SetExclusive, EBUSY, 1, false,
                                   OpenResult::OpenFailed, false, "Another program holds the port"},
                    OpeningFailure{"SettingsUnreadable", Call::GetAttributes, EIO, 1, false,
                                   OpenResult::ReadParametersFailed, true, "Input/output error"},
                    OpeningFailure{"SettingsRefused", Call::SetAttributes, EINVAL, 1, false,
                                   OpenResult::WriteParametersFailed, true, "refused the line settings"},
                    OpeningFailure{"SettingsReadBackFails", Call::GetAttributes, EIO, 2, false,
                                   OpenResult::WriteParametersFailed, true, "refused the line settings"},
                    OpeningFailure{"OtherSpeedKept", Call::GetAttributes, 0, 2, true,
                                   OpenResult::WriteParametersFailed, true, "did not take"},
                    OpeningFailure{"TimingRefused", Call::SetAttributes, EINVAL, 2, false,
                                   OpenResult::TimeoutsFailed, true, "read timing"},
                    OpeningFailure{"PurgeRefused", Call::Flush, EIO, 1, false, OpenResult::PurgeFailed, true,
                                   "clear the buffers"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenComTest, RefusedLineAndLatencyRequestsDoNotStopOpening)
{
    PseudoTerminal pty;
    FaultyPlatform platform;
    // Lowering the lines and asking for low latency may both be refused, as by a device that is no
    // real serial adapter; the opening still succeeds, asks for latency once, and leaves no
    // failure text.
    platform.FailOn(Call::LowerLines, ENOTTY);
    platform.FailOn(Call::RequestLowLatency, EINVAL);
    ComPort port(platform);
    EXPECT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened);
    EXPECT_EQ(platform.Count(Call::RequestLowLatency), 1);
    EXPECT_EQ(port.OpenFailureDetail(), "");
}

TEST(OpenComTest, SecondOpeningOfAHeldPortFailsUntilTheHolderCloses)
{
    PseudoTerminal pty;
    ComPort holder;
    ComPort second;
    // Both ports use the real platform, so the second opening meets the holder's real lock.
    ASSERT_EQ(holder.OpenCom(pty.SlavePath()), OpenResult::Opened);

    EXPECT_EQ(second.OpenCom(pty.SlavePath()), OpenResult::OpenFailed);
    EXPECT_FALSE(second.HoldsPort());
    // The holder's lock is this process's, and so is named.
    const std::string detail = second.OpenFailureDetail();
    // Both ports live in this process, so the holder named must be getpid().
    EXPECT_NE(detail.find("It is held by PID " + std::to_string(::getpid()) + " ("), std::string::npos)
        << detail;

    // A failed opening leaves the same object usable: once the holder closes, it opens.
    holder.CloseCom();
    EXPECT_EQ(second.OpenCom(pty.SlavePath()), OpenResult::Opened);
}

// Another program locks the device, as a terminal program or a second downloader
// does: the user's line names it by process id and name, as --list-ports finds it.
TEST(OpenComTest, APortLockedByAnotherProcessNamesIt)
{
    PseudoTerminal pty;
    // It tells on its standard output whether it locked the device, and holds the lock
    // until its standard input ends.
    test_support::ChildLaunch launch;
    launch.input = test_support::Stream::Pipe();
    launch.output = test_support::Stream::Pipe();
    // The child's name is what the failure line must quote; it stands for a terminal program
    // holding the port.
    launch.name = "minicom";
    const std::string device = pty.SlavePath();
    launch.body = [&device] {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        // 'y' only when both the open and a non-blocking exclusive flock succeed.
        const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        char ignored = 0;
        // After telling, the child reads standard input until it ends, so the lock lasts until
        // CloseInput.
        if (::write(STDOUT_FILENO, &locked, 1) == 1)
            while (::read(STDIN_FILENO, &ignored, 1) > 0) {}
        return 0;
    };
    test_support::ChildProcess holder(launch);
    const int child = holder.Pid();
    char locked = 0;
    // This blocking read waits for the child's report, so the opening below cannot run before the
    // lock exists.
    const bool told = ::read(holder.Output(), &locked, 1) == 1;

    ComPort port;
    // The opening is tried only when the child really locked; its result is kept and checked after
    // the child is let go.
    const OpenResult result = told && locked == 'y' ? port.OpenCom(pty.SlavePath()) : OpenResult::Opened;
    const std::string detail = port.OpenFailureDetail();
    // The child is released and reaped before any assertion, so a failing ASSERT cannot return
    // while the child still waits on its input.
    holder.CloseInput();
    holder.Wait(std::chrono::seconds(10));

    ASSERT_TRUE(told && locked == 'y') << "the child did not lock " << pty.SlavePath();
    EXPECT_EQ(result, OpenResult::OpenFailed);
    EXPECT_NE(detail.find(pty.SlavePath() + ": it is in use. It is held by PID " + std::to_string(child) +
                          " (minicom). Close that program, then try again."),
              std::string::npos)
        << detail;
}

TEST(OpenComTest, OpeningAgainReleasesThePortHeldBefore)
{
    PseudoTerminal first;
    PseudoTerminal other;
    FaultyPlatform platform;
    ComPort port(platform);
    // Opening a second device with the port still open must release the first: one descriptor on
    // the fake, and the first device free again.
    ASSERT_EQ(port.OpenCom(first.SlavePath()), OpenResult::Opened);
    ASSERT_EQ(port.OpenCom(other.SlavePath()), OpenResult::Opened);
    EXPECT_EQ(platform.OpenDescriptors(), 1);
    EXPECT_TRUE(Available(first.SlavePath()));
}

TEST(OpenComTest, CloseComReleasesOnceAndRepeatsHarmlessly)
{
    PseudoTerminal pty;
    FaultyPlatform platform;
    ComPort port(platform);
    // With nothing ever opened, CloseCom makes no platform call at all.
    port.CloseCom();  // before any opening
    EXPECT_TRUE(platform.Calls().empty());

    ASSERT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened);
    port.CloseCom();
    port.CloseCom();
    // Two CloseCom calls, but one Close and one ClearExclusive: the second close finds nothing to
    // release.
    EXPECT_EQ(platform.Count(Call::Close), 1);
    EXPECT_EQ(platform.Count(Call::ClearExclusive), 1);
    EXPECT_EQ(platform.OpenDescriptors(), 0);
    EXPECT_TRUE(Available(pty.SlavePath()));
}

TEST(OpenComTest, WithNoPortEveryOperationDoesNothing)
{
    FaultyPlatform platform;
    platform.FailOn(Call::Open, ENOENT);
    ComPort port(platform);
    ASSERT_EQ(port.OpenCom("/dev/ttyUSB7"), OpenResult::OpenFailed);
    // Drops the failed Open from the record, so the empty check below covers only the operations
    // that follow.
    platform.ClearRecord();

    // Filled with marker values, so a read that wrote into the buffer would show even though it
    // reports 0 bytes.
    std::uint8_t buffer[2] = {0x5A, 0xA5};
    const std::uint8_t bytes[3] = {1, 2, 3};
    port.SelectTimeouts(serial::SearchTimeouts);
    EXPECT_FALSE(port.PurgeCom());
    port.WriteCom(bytes);
    EXPECT_EQ(port.ReadCom(buffer), 0u);
    port.SetDTR();
    port.ClearDTR();
    port.SetRTS();
    port.ClearRTS();
    port.CloseCom();

    EXPECT_TRUE(platform.Calls().empty());
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[1], 0xA5);
}

TEST(OpenComTest, BothModemLinesAreLoweredOnceTheSettingsAreWritten)
{
    PseudoTerminal pty;
    FaultyPlatform platform;
    ComPort port(platform);
    ASSERT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened);

    // The opening makes exactly one line change, lowering DTR and RTS together.
    const std::vector<LineCall> expected{{Call::LowerLines, ModemLines{.dtr = true, .rts = true}}};
    EXPECT_EQ(platform.LineCalls(), expected);
    const auto& calls = platform.Calls();
    auto settingsWritten = std::find(calls.begin(), calls.end(), Call::SetAttributes);
    auto linesLowered = std::find(calls.begin(), calls.end(), Call::LowerLines);
    // Lowering comes after the settings are written, as the test name requires.
    EXPECT_LT(settingsWritten, linesLowered);
}

TEST(OpenComTest, ClosingLowersBothModemLinesBeforeReleasingTheDevice)
{
    PseudoTerminal pty;
    FaultyPlatform platform;
    ComPort port(platform);
    ASSERT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened);
    // Both lines are raised first, so the lowering at close is a real change; ClearRecord then
    // leaves only the close's calls.
    port.SetDTR();
    port.SetRTS();
    platform.ClearRecord();

    port.CloseCom();
    const std::vector<LineCall> expected{{Call::LowerLines, ModemLines{.dtr = true, .rts = true}}};
    EXPECT_EQ(platform.LineCalls(), expected);
    const auto& calls = platform.Calls();
    EXPECT_LT(std::find(calls.begin(), calls.end(), Call::LowerLines),
              std::find(calls.begin(), calls.end(), Call::Close));
}

struct LineOperation {
    const char* name;
    // A pointer to a ComPort member taking no arguments, called through the row; call is the
    // single line change it must record.
    void (ComPort::*operation)();
    LineCall call;
};

void PrintTo(const LineOperation& c, std::ostream* os)
{
    *os << c.name;
}

class LineOperationTest : public testing::TestWithParam<LineOperation> {};

TEST_P(LineOperationTest, MovesOnlyItsLine)
{
    PseudoTerminal pty;
    FaultyPlatform platform;
    ComPort port(platform);
    ASSERT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened);
    platform.ClearRecord();

    (port.*GetParam().operation)();
    // Each Set maps to RaiseLines and each Clear to LowerLines, with only its own line's flag set
    // in ModemLines.
    EXPECT_EQ(platform.LineCalls(), std::vector<LineCall>{GetParam().call});
}

INSTANTIATE_TEST_SUITE_P(
    EachLine, LineOperationTest,
    testing::Values(
        LineOperation{"SetDTR", &ComPort::SetDTR, {Call::RaiseLines, ModemLines{.dtr = true}}},
        LineOperation{"ClearDTR", &ComPort::ClearDTR, {Call::LowerLines, ModemLines{.dtr = true}}},
        LineOperation{"SetRTS", &ComPort::SetRTS, {Call::RaiseLines, ModemLines{.rts = true}}},
        LineOperation{"ClearRTS", &ComPort::ClearRTS, {Call::LowerLines, ModemLines{.rts = true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Names the user may type, and paths to things that are not terminals.
class BadNameTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // The folder is named after the process id, so test processes run side by side get folders
        // of their own; plain.txt holds "keep" so any write to it shows.
        folder_ = std::filesystem::temp_directory_path() / ("serial-bad-name-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "folder");
        std::ofstream(folder_ / "plain.txt") << "keep";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string NameFor(const std::string& kind) const
    {
        if (kind == "RegularFile")
            return (folder_ / "plain.txt").string();
        if (kind == "Directory")
            return (folder_ / "folder").string();
        if (kind == "Empty")
            return "";
        if (kind == "NoSuchDevice")
            return "/dev/ttyNoSuchAdapter";
        // Every other kind, here "TypedText", gets text with shell characters and bytes that are
        // not ASCII; it must only ever be used as a name.
        return "COM9; rm -rf ~ && \x01\xff";
    }

    std::filesystem::path folder_;
};

TEST_P(BadNameTest, FailsWithoutHoldingOrWritingAnything)
{
    const std::string name = NameFor(GetParam());
    const auto plain = folder_ / "plain.txt";
    const auto modifiedBefore = std::filesystem::last_write_time(plain);
    const int descriptorsBefore = OpenDescriptorCount();

    ComPort port;
    OpenResult result = port.OpenCom(name);
    // A path such as the regular file can open and then fail when its terminal settings are read,
    // so either result is accepted.
    EXPECT_TRUE(result == OpenResult::OpenFailed || result == OpenResult::ReadParametersFailed)
        << static_cast<int>(result);
    EXPECT_FALSE(port.OpenFailureDetail().empty());
    port.CloseCom();

    // An unchanged descriptor count, content and modification time show that nothing was left open
    // and nothing was written.
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    std::ifstream kept(plain);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_EQ(std::filesystem::last_write_time(plain), modifiedBefore);
}

INSTANTIATE_TEST_SUITE_P(Names, BadNameTest,
                         testing::Values("Empty", "RegularFile", "Directory", "NoSuchDevice", "TypedText"),
                         [](const auto& info) { return std::string(info.param); });

TEST(OpenComTest, MappedSelectorNameOpensItsDevice)
{
    PseudoTerminal pty;
    serial::PortMap map;
    map.Assign("COM1", pty.SlavePath());
    map.Assign("COM2", "/dev/ttyNoSuchAdapter");
    ComPort port;
    port.SetPortMap(map);

    // The lookup ignores case: "com1" finds the COM1 entry.
    EXPECT_EQ(port.OpenCom("com1"), OpenResult::Opened);
    EXPECT_EQ(port.OpenCom("COM2"), OpenResult::OpenFailed);
    const std::string detail = port.OpenFailureDetail();
    // A mapped name that fails shows the device with its map name in parentheses, and points to
    // the [Ports] section.
    EXPECT_NE(detail.find("/dev/ttyNoSuchAdapter (COM2)"), std::string::npos) << detail;
    EXPECT_NE(detail.find("[Ports]"), std::string::npos) << detail;
}

// The user's own terminal is never taken over: it would be left raw at 19200 baud.
TEST(OpenComTest, OwnTerminalIsRefusedBeforeAnySetting)
{
    PseudoTerminal pty;
    FaultyPlatform platform;
    // The fake reports every device as the program's own terminal; the opening must stop before
    // the lock and any setting, with its descriptor closed again.
    platform.ownTerminal = true;
    ComPort port(platform);
    EXPECT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::OpenFailed);
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_EQ(platform.Count(Call::SetAttributes), 0);
    EXPECT_EQ(platform.Count(Call::Flock), 0);
    EXPECT_EQ(platform.OpenDescriptors(), 0);
    EXPECT_NE(port.OpenFailureDetail().find("is this program's own terminal"), std::string::npos)
        << port.OpenFailureDetail();
}

// The real check: a device that is the terminal of standard error, and /dev/tty.
TEST(OpenComTest, TerminalOfStandardErrorIsOwnTerminal)
{
    PseudoTerminal pty;
    PseudoTerminal other;
    // This uses the real platform's check, not the fake's flag.
    serial::SystemCalls& system = serial::SystemSerialCalls();
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(pty.Slave(), STDERR_FILENO);
    const bool own = system.IsOwnTerminal(pty.Slave());
    const bool otherOwn = system.IsOwnTerminal(other.Slave());
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_TRUE(own);
    EXPECT_FALSE(otherOwn);
}

// Only a terminal can be one's own terminal: /dev/null as the port, with standard
// input from /dev/null too, is another device like any other.
TEST(OpenComTest, ANonTerminalSharedWithStandardInputIsNoOwnTerminal)
{
    serial::SystemCalls& system = serial::SystemSerialCalls();
    // A second descriptor for /dev/null serves as the port, so it shares its device with standard
    // input without being the same descriptor.
    const int null = ::open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(null, STDIN_FILENO);
    const int port = ::open("/dev/null", O_RDWR);
    const bool own = system.IsOwnTerminal(port);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(port);
    ::close(null);
    // Standard input is restored and every descriptor closed before the check, so a failure leaves
    // the process as it found it.
    EXPECT_FALSE(own);
}

// The line settings the device had are put back at close, after the lines are lowered.
TEST(OpenComTest, CloseRestoresTheSettingsTheDeviceHad)
{
    PseudoTerminal pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &before), 0);
    // Canonical mode, echo, HUPCL and 9600 baud differ from what the opening writes, so their
    // return after close proves a restore.
    before.c_lflag |= ICANON | ECHO;
    before.c_cflag |= HUPCL;
    ::cfsetspeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &before), 0);

    FaultyPlatform platform;
    ComPort port(platform);
    ASSERT_EQ(port.OpenCom(pty.SlavePath()), OpenResult::Opened);
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &during), 0);
    // While open, the device runs at 19200 baud and not in canonical mode.
    EXPECT_EQ(::cfgetospeed(&during), B19200);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    port.CloseCom();

    termios after{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    const std::vector<Call>& calls = platform.Calls();
    // Reverse finds give the last LowerLines and the last SetAttributes; in reverse order the
    // smaller iterator is the later call, so restored before lowered means the settings came back
    // after the lines went down.
    const auto lowered = std::find(calls.rbegin(), calls.rend(), Call::LowerLines);
    const auto restored = std::find(calls.rbegin(), calls.rend(), Call::SetAttributes);
    EXPECT_LT(restored, lowered) << "settings put back after the lines are lowered";
}

}  // namespace
}  // namespace serial_test
