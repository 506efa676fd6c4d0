// The built window started from a shell: --help and --version answered with no window
// and no display, files named like an option taken as files, and no display at all.
#include "settings/SettingsLocation.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under sanitizers and on a loaded machine a start takes long; these only bound a hang.
constexpr auto StartLimit = 60s;
constexpr auto EndLimit = 20s;

const std::string NoDisplayLine = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

using test_support::TempFolder;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A copy of the window in a folder of its own, which is the settings file's, started
// from the working folder `work` as argv0 with `arguments`, in this process's
// environment without any display or Qt platform, plus `extraEnvironment`.
class WindowProcess {
public:
    WindowProcess(const TempFolder& folder, const std::string& argv0,
                  const std::vector<std::string>& arguments,
                  const std::vector<std::string>& extraEnvironment = {})
        : out_(folder.Path() / "stdout.txt"), err_(folder.Path() / "stderr.txt")
    {
        const fs::path work = folder.Path() / "work";
        fs::create_directories(work);
        test_support::ChildLaunch launch;
        launch.argv = {argv0};
        launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
        launch.executable = Executable(folder).string();
        launch.environment = test_support::EnvironmentWith(extraEnvironment,
                                                           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        launch.folder = work.string();
        launch.output = test_support::Stream::File(out_.string());
        launch.error = test_support::Stream::File(err_.string());
        child_ = std::make_unique<test_support::ChildProcess>(launch);
    }

    // The copy that a test's folder holds, made on first use.
    static fs::path Executable(const TempFolder& folder)
    {
        const fs::path exe = folder.Path() / "downloader";
        if (!fs::exists(exe))
            fs::copy_file(DOWNLOADER_EXE, exe);
        return exe;
    }

    // True once the window stands: the program has taken over SIGTERM, which it does
    // only after making its application and window. False when it ended first.
    bool WaitUntilWindowMade()
    {
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (CatchesTermination())
                return true;
            if (child_->Wait(0ms))
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void Terminate() const { child_->Signal(SIGTERM); }

    std::optional<int> Wait(std::chrono::milliseconds limit) { return child_->Wait(limit); }

    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }

private:
    // The caught-signals mask of /proc/PID/status holds SIGTERM.
    bool CatchesTermination() const
    {
        std::ifstream status("/proc/" + std::to_string(child_->Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        return false;
    }

    fs::path out_;
    fs::path err_;
    std::unique_ptr<test_support::ChildProcess> child_;  // killed, if still running, with the object
};

std::string ExpectedHelp(const std::string& name, const std::string& settingsPath)
{
    return "Usage: " + name +
           " [FILE.hex]\n"
           "Downloads an Intel HEX file into a PIC microcontroller through its serial\n"
           "bootloader, in a small window that shows the progress and the outcome.\n"
           "The download starts as soon as the window opens; Write (F10) starts it\n"
           "again, Cancel (Esc) stops it.\n"
           "Settings file: " +
           settingsPath +
           "\n"
           "A file named like an option is given as ./--help.\n"
           "\n"
           "  -h, --help      this text\n"
           "  -V, --version   the program's version\n";
}

// --- --help and --version ---

enum class Answer {
    Help,
    Version
};

struct AnswerCase {
    const char* name;
    std::string argv0;
    std::vector<std::string> arguments;
    Answer answer;
    std::string shownName;  // the program's name in the text
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class OptionAnswer : public ::testing::TestWithParam<AnswerCase> {};

// No display, no Qt platform: a window would abort or be refused, so exit 0 with
// the text and nothing else shows that none was made.
TEST_P(OptionAnswer, PrintsItsTextAndExitsWithoutAWindow)
{
    const AnswerCase& row = GetParam();
    TempFolder folder;
    const fs::path exe = WindowProcess::Executable(folder);
    // Files of those names in the working folder change nothing: only ./NAME names them.
    fs::create_directories(folder.Path() / "work");
    for (const char* option : {"--help", "-h", "--version", "-V"})
        std::ofstream(folder.Path() / "work" / option) << ":00000001FF\n";

    WindowProcess window(folder, row.argv0, row.arguments);
    const auto status = window.Wait(EndLimit);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0) << window.Err();
    const std::string expected =
        row.answer == Answer::Help
            ? ExpectedHelp(row.shownName, settings::FindSettingsLocation(exe.string()).path)
            : row.shownName + " " + DOWNLOADER_VERSION + "\n";
    EXPECT_EQ(window.Out(), expected);
    EXPECT_EQ(window.Err(), "");
    EXPECT_FALSE(fs::exists(folder.Path() / "Loader.INI")) << "no window, so no save at closing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionAnswer,
    ::testing::Values(
        AnswerCase{"Help", "quenlow-downloader", {"--help"}, Answer::Help, "quenlow-downloader"},
        AnswerCase{"HelpShort", "/usr/bin/quenlow-downloader", {"-h"}, Answer::Help, "quenlow-downloader"},
        AnswerCase{
            "HelpByTheBuildTreesName", "./build/app/downloader", {"--help"}, Answer::Help, "downloader"},
        AnswerCase{
            "HelpBeforeAFile", "quenlow-downloader", {"--help", "a.hex"}, Answer::Help, "quenlow-downloader"},
        // An empty argument is skipped as for the HEX path: the next one is argument 1.
        AnswerCase{"HelpAfterAnEmptyArgument",
                   "quenlow-downloader",
                   {"", "--help"},
                   Answer::Help,
                   "quenlow-downloader"},
        AnswerCase{"Version", "quenlow-downloader", {"--version"}, Answer::Version, "quenlow-downloader"},
        AnswerCase{"VersionShort", "/opt/q/bin/q-dl", {"-V"}, Answer::Version, "q-dl"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Arguments that are files ---

struct FileCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class MissingFileArgument : public ::testing::TestWithParam<FileCase> {};

// As for any missing HEX file, the window opens ("Cannot Read HEX file.") and stays
// until it is asked to close; it prints nothing on standard output.
TEST_P(MissingFileArgument, OpensTheWindowAsForAnyMissingFile)
{
    TempFolder folder;
    WindowProcess::Executable(folder);
    // Beside the program it wins in every build: closing saves there, never in the user's folder.
    std::ofstream(folder.Path() / "Loader.INI", std::ios::binary) << "[Setup]\r\nPort=COM1\r\n";
    WindowProcess window(folder, "quenlow-downloader", GetParam().arguments, GetParam().environment);
    ASSERT_TRUE(window.WaitUntilWindowMade()) << "ended with " << window.Wait(0ms).value_or(-1)
                                              << " and no window; output: " << window.Out() << window.Err();
    window.Terminate();
    const auto status = window.Wait(EndLimit);
    ASSERT_TRUE(status.has_value()) << "the window did not close on SIGTERM";
    EXPECT_EQ(*status, 0) << window.Err();
    EXPECT_EQ(window.Out(), "");
}

const std::vector<std::string> Offscreen{"QT_QPA_PLATFORM=offscreen"};

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingFileArgument,
    ::testing::Values(FileCase{"MissingHexFile", {"./missing.hex"}, Offscreen},
                      FileCase{"FileNamedHelp", {"./--help"}, Offscreen},
                      FileCase{"FileNamedShortHelp", {"./-h"}, Offscreen},
                      FileCase{"FileNamedVersion", {"./--version"}, Offscreen},
                      FileCase{"FileNamedShortVersion", {"./-V"}, Offscreen},
                      FileCase{"NearOption", {"--helpx"}, Offscreen},
                      // Qt's own -platform argument is a platform choice as QT_QPA_PLATFORM is.
                      FileCase{"PlatformArgument", {"./missing.hex", "-platform", "offscreen"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file named --help, given as ./--help, is downloaded as any HEX file.
TEST(FileNamedLikeAnOption, IsDownloadedAsAnyHexFile)
{
    bootsim::Options options;
    options.sessionLimit = 120s;
    bootsim::Simulator target(options);
    target.Start();

    TempFolder folder;
    WindowProcess::Executable(folder);
    const std::string hex = hexgen::MakeSampleHex({.records = 20});
    fs::create_directories(folder.Path() / "work");
    std::ofstream(folder.Path() / "work" / "--help", std::ios::binary) << hex;
    std::ofstream(folder.Path() / "Loader.INI", std::ios::binary)
        << "[Setup]\r\nPort=COM1\r\n[Ports]\r\nCOM1=" + target.SlavePath() + "\r\n";

    WindowProcess window(folder, "quenlow-downloader", {"./--help"}, Offscreen);
    ASSERT_TRUE(window.WaitUntilWindowMade()) << "no window; output: " << window.Out() << window.Err();
    ASSERT_TRUE(target.WaitForEnd(100s))
        << "the target never saw the end command; " << window.Out() << window.Err();
    EXPECT_EQ(target.Reason(), bootsim::EndReason::EndCommand);
    const auto comparison =
        bootsim::CompareImage(target.Image(), bootsim::ProgramWords(bootsim::ReadIntelHex(hex)));
    EXPECT_TRUE(comparison.Matches());

    window.Terminate();
    const auto status = window.Wait(EndLimit);
    ASSERT_TRUE(status.has_value()) << "the window did not close on SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(window.Out(), "");
}

// --- No display ---

class WithoutDisplay : public ::testing::TestWithParam<FileCase> {};

TEST_P(WithoutDisplay, SaysSoInOneLineAndExitsWithOne)
{
    TempFolder folder;
    WindowProcess window(folder, "/usr/bin/quenlow-downloader", GetParam().arguments, GetParam().environment);
    const auto status = window.Wait(EndLimit);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(window.Err(), "quenlow-downloader: " + NoDisplayLine + "\n");
    EXPECT_EQ(window.Out(), "");
    EXPECT_FALSE(fs::exists(folder.Path() / "Loader.INI")) << "no window, so no save at closing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutDisplay,
    ::testing::Values(
        FileCase{"NoArgument", {}, {}}, FileCase{"HexFile", {"./prog.hex"}, {}},
        FileCase{"FileNamedHelp", {"./--help"}, {}},
        FileCase{"EmptyVariables", {"./prog.hex"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
        FileCase{"PlatformArgumentWithoutName", {"./prog.hex", "-platform"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The name the program was started by is outside text: a terminal escape, a line
// break or a byte that is no UTF-8 in it reaches standard error escaped.
TEST(WithoutDisplay, NamesTheProgramEscaped)
{
    TempFolder folder;
    WindowProcess window(folder, "/usr/bin/q\x1b[2J\r\nFile Written Correctly.\xff", {}, {});
    const auto status = window.Wait(EndLimit);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(window.Err(), "q\\x1b[2J\\x0d\\x0aFile Written Correctly.\\xff: " + NoDisplayLine + "\n");
}

}  // namespace
}  // namespace apptest
