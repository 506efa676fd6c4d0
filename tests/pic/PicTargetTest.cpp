// The simulated PIC16F877A through pic-target, with the tests' echo firmware: bytes
// at 19200 baud 8N1 both ways, a reset at each open, the pace, the program memory
// written out, and the launcher's ends (the host's closes, its time limit, SIGTERM).
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/pic/launcher/Launch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// What the echo firmware sends after each reset.
const Bytes Banner{'E', 'C', 'H', 'O', '\r', '\n'};
// One byte on the wire at 19200 baud 8N1.
constexpr std::chrono::duration<double> ByteTime{10.0 / 19200};

// A running pic-target with its standard output on a pipe.
class Target {
public:
    explicit Target(std::vector<std::string> args)
    {
        test_support::ChildLaunch launch;
        launch.argv = {PIC_TARGET_PATH, "--firmware", ECHO_FIRMWARE_COD};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.output = test_support::Stream::Pipe();
        launch.error = test_support::Stream::Pipe();
        child_ = std::make_unique<test_support::ChildProcess>(launch);
        out_ = fdopen(dup(child_->Output()), "r");
        char buffer[512];
        if (fgets(buffer, sizeof buffer, out_) != nullptr) {
            device_ = buffer;
            if (!device_.empty() && device_.back() == '\n') {
                device_.pop_back();
            }
        }
    }
    ~Target() { fclose(out_); }
    const std::string& Device() const { return device_; }
    // The exit code within `limit`, with standard error kept for the failure's text.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto code = child_->Wait(limit);
        char buffer[4096];
        ssize_t got;
        ::fcntl(child_->Error(), F_SETFL, O_NONBLOCK);
        while ((got = ::read(child_->Error(), buffer, sizeof buffer)) > 0) {
            errors_.append(buffer, static_cast<std::size_t>(got));
        }
        return code;
    }
    const std::string& Errors() const { return errors_; }
    // Standard output after the device's line, once the program has ended.
    std::string Rest()
    {
        std::string rest;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, out_) != nullptr) {
            rest += buffer;
        }
        return rest;
    }
    int Pid() const { return child_->Pid(); }
    void Signal(int signal) { child_->Signal(signal); }

private:
    std::unique_ptr<test_support::ChildProcess> child_;
    FILE* out_ = nullptr;
    std::string device_;
    std::string errors_;
};

// The host's end of the line: the device opened raw, as a downloader opens it.
class HostPort {
public:
    explicit HostPort(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~HostPort() { Close(); }
    bool IsOpen() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    void Write(const Bytes& bytes)
    {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Up to `count` bytes, as many as came within `limit`.
    Bytes Read(std::size_t count, std::chrono::milliseconds limit)
    {
        Bytes got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            std::uint8_t buffer[512];
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int fd_ = -1;
};

// What the echo firmware answers to `bytes`: each plus one.
Bytes Echoed(const Bytes& bytes)
{
    Bytes out;
    for (const std::uint8_t b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b + 1));
    }
    return out;
}

// Sends `bytes` in bursts of `burst`, back to back within a burst, each burst's
// echo awaited before the next: the firmware answers at the line's own pace.
Bytes EchoInBursts(HostPort& port, const Bytes& bytes, std::size_t burst)
{
    Bytes got;
    for (std::size_t at = 0; at < bytes.size(); at += burst) {
        const Bytes part(bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(std::min(bytes.size(), at + burst)));
        port.Write(part);
        const Bytes answer = port.Read(part.size(), 3000ms);
        got.insert(got.end(), answer.begin(), answer.end());
        if (answer.size() < part.size()) {
            break;
        }
    }
    return got;
}

// The file's bytes; none when it cannot be read.
std::string TextOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::uint16_t, std::uint16_t> WordsOf(const std::string& path)
{
    const bootsim::HexContents contents = bootsim::ReadIntelHex(TextOf(path));
    EXPECT_TRUE(contents.ok()) << path << ": " << contents.error;
    std::map<std::uint16_t, std::uint16_t> words;
    for (const auto& [address, word] : bootsim::ProgramWords(contents)) {
        if (address < 0x2000) {
            words[address] = word;
        }
    }
    return words;
}

TEST(PicTarget, EveryByteValueComesBackThroughTheChip)
{
    Target target({"--speed", "max", "--timeout", "60"});
    ASSERT_FALSE(target.Device().empty());
    HostPort port(target.Device());
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Read(Banner.size(), 3000ms), Banner);
    Bytes every;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            every.push_back(static_cast<std::uint8_t>(value));
        }
    }
    EXPECT_EQ(EchoInBursts(port, every, 8), Echoed(every));
    port.Close();
    EXPECT_EQ(target.Wait(10000ms), pictarget::ExitEnded) << target.Errors();
}

TEST(PicTarget, ChipIsResetAtEachOpenAndTheLauncherEndsAfterTheCloses)
{
    Target target({"--speed", "max", "--closes", "3", "--timeout", "60"});
    ASSERT_FALSE(target.Device().empty());
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("open " + std::to_string(run));
        HostPort port(target.Device());
        ASSERT_TRUE(port.IsOpen());
        EXPECT_EQ(port.Read(Banner.size(), 3000ms), Banner);
        // Nothing else: bytes of the run before do not reach this one.
        EXPECT_EQ(port.Read(1, 100ms), Bytes{});
        EXPECT_EQ(EchoInBursts(port, {0x41, 0x7F}, 2), (Bytes{0x42, 0x80}));
        if (run < 3) {
            EXPECT_FALSE(target.Wait(0ms)) << "ended after " << run << " closes";
        }
    }
    EXPECT_EQ(target.Wait(10000ms), pictarget::ExitEnded) << target.Errors();
}

TEST(PicTarget, EachOpenWhileTheChipSendsGetsOnlyTheBannerAfterItsReset)
{
    // Each close resets the chip and its banner is still going out when the port
    // is opened again at once: the reset at that open finds frames on the line
    // and in the chip's transmitter, in whatever phase the open happens to fall.
    constexpr int Opens = 120;
    Target target({"--speed", "max", "--closes", std::to_string(Opens), "--timeout", "120"});
    ASSERT_FALSE(target.Device().empty());
    int wrong = 0;
    for (int open = 1; open <= Opens; ++open) {
        HostPort port(target.Device());
        ASSERT_TRUE(port.IsOpen());
        const Bytes got = port.Read(Banner.size(), 3000ms);
        if (got != Banner) {
            ++wrong;
            ADD_FAILURE() << "open " << open << ": " << ::testing::PrintToString(got);
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << Opens << " opens";
    EXPECT_EQ(target.Wait(10000ms), pictarget::ExitEnded) << target.Errors();
}

TEST(PicTarget, ImageOutHoldsTheFirmwaresOwnWords)
{
    test_support::TempFolder folder("pic-target");
    // An earlier run's image, written over.
    const std::string image = folder.Write("flash.hex", ":020000000A28CC\n:00000001FF\n");
    Target target({"--speed", "max", "--image-out", image, "--timeout", "60"});
    ASSERT_FALSE(target.Device().empty());
    {
        HostPort port(target.Device());
        EXPECT_EQ(port.Read(Banner.size(), 3000ms), Banner);
    }
    ASSERT_EQ(target.Wait(10000ms), pictarget::ExitEnded) << target.Errors();
    const auto expected = WordsOf(ECHO_FIRMWARE_HEX);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(WordsOf(image), expected);
}

// A flash image that cannot be written is an error naming the file and the reason,
// and --compare never reads what an earlier run left at the path.
TEST(PicTarget, FlashImageThatCannotBeWrittenEndsWithTwoAndIsNotCompared)
{
    struct Row {
        const char* name;
        std::function<std::string(const test_support::TempFolder&)> make;  // gives --image-out's path
        std::string reason;
    };
    const Row rows[] = {
        {"a read-only file from an earlier run",
         [](const auto& folder) {
             const std::string path = folder.Write("flash.hex", ":020000000A28CC\n:00000001FF\n");
             std::filesystem::permissions(path, std::filesystem::perms::owner_read);
             return path;
         },
         "Permission denied"},
        {"a folder that is not there", [](const auto& folder) { return folder.File("none/flash.hex"); },
         "No such file or directory"},
        {"a folder at the path",
         [](const auto& folder) {
             std::filesystem::create_directory(folder.File("flash.hex"));
             return folder.File("flash.hex");
         },
         "Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempFolder folder("pic-target");
        const std::string image = row.make(folder);
        const std::string left = TextOf(image);
        Target target(
            {"--speed", "max", "--image-out", image, "--compare", ECHO_FIRMWARE_HEX, "--timeout", "60"});
        ASSERT_FALSE(target.Device().empty());
        {
            HostPort port(target.Device());
            EXPECT_EQ(port.Read(Banner.size(), 3000ms), Banner);
        }
        EXPECT_EQ(target.Wait(10000ms), pictarget::ExitUsage) << target.Errors();
        EXPECT_NE(target.Errors().find("pic-target: cannot write the flash image " + image + ": " +
                                       row.reason + "\n"),
                  std::string::npos)
            << target.Errors();
        EXPECT_EQ(target.Rest().find("flash "), std::string::npos) << target.Rest();
        EXPECT_EQ(TextOf(image), left);
    }
}

// pic-target makes its --link as bootsim does: a link of the user's already there is
// refused and stays.
TEST(PicTarget, LinkPathWithALinkAtItIsRefusedWithTwo)
{
    test_support::TempFolder folder("pic-target");
    const std::string link = folder.File("ttyPIC");
    std::filesystem::create_symlink(folder.Write("real", ""), link);
    Target target({"--speed", "max", "--link", link, "--timeout", "60"});
    EXPECT_EQ(target.Wait(10000ms), pictarget::ExitUsage);
    EXPECT_EQ(target.Errors(), "pic-target: cannot make the link " + link +
                                   ": a symbolic link is already there (left as it is)\n");
    EXPECT_EQ(std::filesystem::read_symlink(link), folder.File("real"));
}

TEST(PicTarget, AtRealTimeTheEchoTakesTheWiresTime)
{
    Target target({"--speed", "1", "--timeout", "60"});
    ASSERT_FALSE(target.Device().empty());
    HostPort port(target.Device());
    EXPECT_EQ(port.Read(Banner.size(), 3000ms), Banner);
    Bytes bytes(160);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto start = Clock::now();
    EXPECT_EQ(EchoInBursts(port, bytes, 8), Echoed(bytes));
    const std::chrono::duration<double> took = Clock::now() - start;
    // Each burst goes out and comes back: its bytes' time plus one byte of echo lag.
    const auto wire = ByteTime * (bytes.size() + bytes.size() / 8);
    std::printf("paced echo of %zu bytes: %.1f ms, wire %.1f ms, lag %.1f ms\n", bytes.size(),
                took.count() * 1e3, wire.count() * 1e3, (took - wire).count() * 1e3);
    EXPECT_GE(took, wire * 0.9);
    EXPECT_LE(took, wire * 3 + 0.5s);
    port.Close();
    EXPECT_EQ(target.Wait(10000ms), pictarget::ExitEnded) << target.Errors();
}

TEST(PicTarget, TimeLimitEndsTheRunWithThree)
{
    Target target({"--speed", "max", "--timeout", "1"});
    ASSERT_FALSE(target.Device().empty());
    EXPECT_EQ(target.Wait(10000ms), pictarget::ExitTimedOut);
    EXPECT_NE(target.Errors().find("time limit"), std::string::npos) << target.Errors();
}

std::vector<int> ChildrenOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> children;
    for (int child; in >> child;) {
        children.push_back(child);
    }
    return children;
}

bool Exists(int pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(PicTarget, SigtermEndsGpsimWithTheLauncher)
{
    Target target({"--speed", "1", "--closes", "0"});
    ASSERT_FALSE(target.Device().empty());
    const std::vector<int> gpsim = ChildrenOf(target.Pid());
    ASSERT_EQ(gpsim.size(), 1u);
    target.Signal(SIGTERM);
    EXPECT_EQ(target.Wait(10000ms), pictarget::ExitFailed);
    EXPECT_FALSE(Exists(gpsim[0])) << "gpsim " << gpsim[0] << " still runs";
}

TEST(PicTarget, FirmwareThatCannotBeReadIsRefusedWithTwo)
{
    test_support::TempFolder folder("pic-target");
    test_support::ChildLaunch launch;
    launch.argv = {PIC_TARGET_PATH, "--firmware", folder.File("none.cod")};
    launch.output = test_support::Stream::Pipe();
    launch.error = test_support::Stream::Pipe();
    test_support::ChildProcess child(launch);
    const auto finished = child.Collect(10000ms);
    EXPECT_EQ(finished.code, pictarget::ExitUsage);
    EXPECT_EQ(finished.error, "pic-target: cannot read " + folder.File("none.cod") + "\n");
}

}  // namespace
