// The bootsim program as users and scripts run it: the device on its first
// line, the link, the outputs at the end and the exit codes.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/HostLine.h"
#include "tools/bootsim/IntelHex.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using bootsim_test::Bytes;
using bootsim_test::HostLine;
using bootsim_test::WritePacket;

// A running bootsim process with its standard output on a pipe.
class Program {
public:
    // `argv0` is the name it is started by; `withErrors` puts its standard error on
    // the same pipe.
    explicit Program(std::vector<std::string> args, std::string argv0 = BOOTSIM_PATH, bool withErrors = false)
    {
        test_support::ChildLaunch launch;
        launch.argv = {argv0};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.executable = BOOTSIM_PATH;
        launch.output = test_support::Stream::Pipe();
        if (withErrors)
            launch.error = test_support::Stream::AsOutput();
        child_ = std::make_unique<test_support::ChildProcess>(launch);
        out_ = fdopen(dup(child_->Output()), "r");
    }
    ~Program()
    {
        if (out_ != nullptr) {
            fclose(out_);
        }
    }
    std::string Line()
    {
        char buffer[512];
        if (fgets(buffer, sizeof buffer, out_) == nullptr) {
            return {};
        }
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }
    // Waits for the exit; the rest of the output is in Output().
    int Wait()
    {
        std::ostringstream rest;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, out_) != nullptr) {
            rest << buffer;
        }
        output_ = rest.str();
        // Only bounds a hang: the output has ended, so the program is ending.
        return child_->Wait(std::chrono::minutes(2)).value_or(-1);
    }
    bool Running() { return child_->Running(); }
    const std::string& Output() const { return output_; }
    void Signal(int sig) { child_->Signal(sig); }

private:
    std::unique_ptr<test_support::ChildProcess> child_;  // killed, if still running, when the test ends
    FILE* out_ = nullptr;
    std::string output_;
};

std::string Temp(const std::string& name)
{
    return ::testing::TempDir() + name;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Two words at 0x0010 and one at 0x0100, as a file holds them.
const std::string Expected = ":040020003412000096\r\n:02020000990360\r\n:00000001FF\r\n";

void Download(HostLine& host, std::uint16_t lastWord)
{
    EXPECT_EQ(host.Exchange({0xEA}, 1), Bytes{0xEB});
    EXPECT_EQ(host.Exchange(WritePacket(0x0010, {0x1234, 0x0000}), 2), (Bytes{0xE7, 0xE4}));
    EXPECT_EQ(host.Exchange(WritePacket(0x0100, {lastWord}), 2), (Bytes{0xE7, 0xE4}));
    EXPECT_EQ(host.Exchange({0xED}, 1), Bytes{0xE4});
}

TEST(BootsimProgram, SessionWritesImageSummaryAndComparison)
{
    test_support::TempFolder folder("bootsim");
    const std::string link = folder.File("link");
    const std::string image = Temp("bootsim_image.hex");
    const std::string expected = Temp("bootsim_expected.hex");
    WriteText(expected, Expected);
    Program program(
        {"--link", link, "--image", image, "--compare", expected, "--summary", "--timeout", "20"});
    const std::string device = program.Line();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    {
        HostLine host(link);
        Download(host, 0x0399);
        // The line stays up while the host finishes its run.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(program.Running());
    }
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.Output().find("bootsim: 2 packets, 3 words, 0 errors, "), std::string::npos)
        << program.Output();
    EXPECT_NE(program.Output().find("image matches " + expected + " (3 words)"), std::string::npos)
        << program.Output();
    EXPECT_EQ(ReadText(image), Expected);
    struct stat info {};
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link outlived the program";
}

TEST(BootsimProgram, DifferentImageExitsWithOne)
{
    const std::string expected = Temp("bootsim_expected2.hex");
    WriteText(expected, Expected);
    Program program({"--compare", expected, "--timeout", "20"});
    {
        HostLine host(program.Line());
        Download(host, 0x0398);
    }
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_NE(program.Output().find("image differs from " + expected +
                                    ": first difference at word 0x0100 (expected 0x0399, "
                                    "got 0x0398)"),
              std::string::npos)
        << program.Output();
}

TEST(BootsimProgram, TimeoutAndSignalEndWithoutTheEndCommand)
{
    Program timed({"--timeout", "0.2"});
    EXPECT_FALSE(timed.Line().empty());
    EXPECT_EQ(timed.Wait(), 3);

    Program signalled({"--summary"});
    EXPECT_FALSE(signalled.Line().empty());
    signalled.Signal(SIGTERM);
    EXPECT_EQ(signalled.Wait(), 4);
    EXPECT_NE(signalled.Output().find("0 packets"), std::string::npos);
}

TEST(BootsimProgram, LineOfBoardsWritesOneImageEachAsTheBoardEnds)
{
    test_support::TempFolder folder("bootsim");
    const std::string link = folder.File("link");
    const std::string image = Temp("bootsim_boards.hex");
    const std::string expected = Temp("bootsim_boards_expected.hex");
    WriteText(expected, Expected);
    for (const char* stale : {"bootsim_boards-1.hex", "bootsim_boards-2.hex"}) {
        std::remove(Temp(stale).c_str());
    }
    Program program({"--boards", "2", "--link", link, "--image", image, "--compare", expected, "--summary",
                     "--timeout", "20"});
    ASSERT_EQ(program.Line().rfind("/dev/pts/", 0), 0u);
    {
        HostLine host(link);
        Download(host, 0x0399);
    }
    {
        HostLine host(link);
        EXPECT_EQ(host.Exchange({0xEA}, 1), Bytes{0xEB});
        // The first board's image was written before the second board answered.
        EXPECT_EQ(ReadText(Temp("bootsim_boards-1.hex")), Expected);
        EXPECT_EQ(host.Exchange(WritePacket(0x0010, {0x1234, 0x0000}), 2), (Bytes{0xE7, 0xE4}));
        EXPECT_EQ(host.Exchange(WritePacket(0x0100, {0x0398}), 2), (Bytes{0xE7, 0xE4}));
        EXPECT_EQ(host.Exchange({0xED}, 1), Bytes{0xE4});
    }
    // The second board's image differs, and that is the worst board.
    EXPECT_EQ(program.Wait(), 1);
    const auto second = bootsim::ProgramWords(bootsim::ReadIntelHex(ReadText(Temp("bootsim_boards-2.hex"))));
    EXPECT_EQ(second,
              (std::map<std::uint16_t, std::uint16_t>{{0x0010, 0x1234}, {0x0011, 0x0000}, {0x0100, 0x0398}}));
    struct stat info {};
    EXPECT_NE(stat(image.c_str(), &info), 0) << "the line wrote an image without a number";
    const std::string& out = program.Output();
    for (const std::string& line :
         std::vector<std::string>{"bootsim: board 1: 2 packets, 3 words, 0 errors, ",
                                  "board 1: image matches " + expected + " (3 words)",
                                  "bootsim: board 2: 2 packets, 3 words, 0 errors, ",
                                  "board 2: image differs from " + expected +
                                      ": first difference at word 0x0100 (expected 0x0399, got 0x0398)"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
    }
}

TEST(BootsimProgram, BoardWhoseHostGaveUpEndsTheLineWithFour)
{
    Program program({"--boards", "2", "--board-faults", "1:silent", "--summary", "--timeout", "20"});
    const std::string device = program.Line();
    {
        HostLine host(device);
        EXPECT_EQ(host.Exchange({0xEA}, 1, 200ms), Bytes{});
    }
    {
        HostLine host(device);
        Download(host, 0x0399);
    }
    EXPECT_EQ(program.Wait(), 4);
    EXPECT_NE(program.Output().find("bootsim: board 1: 0 packets, 0 words, 0 errors, "), std::string::npos)
        << program.Output();
    EXPECT_NE(program.Output().find("host closed the device"), std::string::npos) << program.Output();
    EXPECT_NE(program.Output().find("bootsim: board 2: 2 packets, 3 words, 0 errors, "), std::string::npos)
        << program.Output();
}

TEST(BootsimProgram, BadUsageExitsWithTwo)
{
    Program unknown({"--fast"});
    EXPECT_EQ(unknown.Wait(), 2);
    Program badFile({"--compare", Temp("no_such_file.hex")});
    EXPECT_EQ(badFile.Wait(), 2);
    Program help({"--help"});
    EXPECT_EQ(help.Line(), "Usage: bootsim [options]");
    EXPECT_EQ(help.Wait(), 0);
}

// What is at a path, told apart from anything put there in its place: the entry's
// kind, identity and time, and a link's text or a file's bytes.
std::string EntryAt(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "nothing";
    }
    std::string text;
    if (S_ISLNK(info.st_mode)) {
        text = std::filesystem::read_symlink(path).string();
    } else if (S_ISREG(info.st_mode)) {
        text = ReadText(path);
    }
    return "mode " + std::to_string(info.st_mode) + ", inode " + std::to_string(info.st_ino) + ", time " +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ", \"" + text +
           "\"";
}

// The user's entry at the --link path, whatever its kind, is refused with the reason
// and left as it was.
TEST(BootsimProgram, LinkPathWithAnythingAtItIsRefusedAndLeftAlone)
{
    struct Row {
        const char* name;
        std::string file;  // the entry's name in the folder
        std::function<void(const test_support::TempFolder&, const std::string&)> make;
        std::string shownFile;  // its name as the message gives it
        std::string reason;
    };
    const Row rows[] = {
        {"the user's own link", "ttyUSB",
         [](const auto& folder, const auto& path) {
             std::filesystem::create_symlink(folder.Write("real", "user's\n"), path);
         },
         "ttyUSB", "a symbolic link is already there"},
        {"a dangling link", "ttyUSB",
         [](const auto& folder, const auto& path) {
             std::filesystem::create_symlink(folder.File("gone"), path);
         },
         "ttyUSB", "a symbolic link is already there"},
        {"a regular file", "ttyUSB", [](const auto&, const auto& path) { WriteText(path, "notes\n"); },
         "ttyUSB", "a file is already there"},
        {"a folder", "ttyUSB", [](const auto&, const auto& path) { std::filesystem::create_directory(path); },
         "ttyUSB", "a folder is already there"},
        {"a file with an escape in its name", "tty\x1b[2J",
         [](const auto&, const auto& path) { WriteText(path, ""); }, "tty\\x1B[2J",
         "a file is already there"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempFolder folder("bootsim");
        const std::string path = folder.File(row.file);
        row.make(folder, path);
        const std::string before = EntryAt(path);
        Program program({"--link", path, "--timeout", "20"}, BOOTSIM_PATH, true);
        EXPECT_EQ(program.Wait(), 2);
        EXPECT_EQ(program.Output(), "bootsim: cannot make the link " + folder.File(row.shownFile) + ": " +
                                        row.reason + " (left as it is)\n");
        EXPECT_EQ(EntryAt(path), before);
    }
}

// At the end only the link this run made goes: one the user put in its place during
// the run stays, even when it leads to the same device.
TEST(BootsimProgram, LinkReplacedDuringTheRunIsNotRemovedAtTheEnd)
{
    struct Row {
        const char* name;
        std::function<std::string(const std::string& device)> target;
    };
    const Row rows[] = {
        {"to the same device", [](const std::string& device) { return device; }},
        {"to another device", [](const std::string&) { return std::string("/dev/null"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempFolder folder("bootsim");
        const std::string link = folder.File("ttySIM");
        Program program({"--link", link, "--timeout", "20"});
        const std::string device = program.Line();
        ASSERT_EQ(std::filesystem::read_symlink(link).string(), device);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(row.target(device), link);
        const std::string users = EntryAt(link);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 4);
        EXPECT_EQ(EntryAt(link), users);
    }
}

// The installed copy is the same program under another name, which its help and
// its own lines carry; a name that could forge a line gives way to the build's.
TEST(BootsimProgram, NamesItselfAsStarted)
{
    struct Row {
        const char* name;
        std::string argv0;
        std::string shown;
    };
    const Row rows[] = {
        {"installed", "/usr/bin/quenlow-downloader-sim", "quenlow-downloader-sim"},
        {"by its bare name", "quenlow-downloader-sim", "quenlow-downloader-sim"},
        {"the build tree's", BOOTSIM_PATH, "bootsim"},
        {"empty", "", "bootsim"},
        {"with a line break", "/tmp/sim\nforged: line", "bootsim"},
        {"with an escape", "sim\x1b[2J", "bootsim"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Program help({"--help"}, row.argv0);
        EXPECT_EQ(help.Line(), "Usage: " + row.shown + " [options]");
        EXPECT_EQ(help.Wait(), 0);
        Program unknown({"--fast"}, row.argv0, true);
        EXPECT_EQ(unknown.Wait(), 2);
        EXPECT_EQ(unknown.Output(), row.shown + ": unknown option --fast\nTry " + row.shown + " --help.\n");
    }
}

}  // namespace
