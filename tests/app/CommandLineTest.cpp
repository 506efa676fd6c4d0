// The built window started from a shell: --help and --version answered with no window
// and no display, files named like an option taken as files, and no display at all.
#include "settings/SettingsLocation.h"
#include "tests/support/ChildExit.h"
#include "tools/bootsim/ImageCompare.h"
#include "tools/bootsim/IntelHex.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under sanitizers and on a loaded machine a start takes long; these only bound a hang.
constexpr auto StartLimit = 60s;
constexpr auto EndLimit = 20s;

const std::string NoDisplayLine = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "downloader-line-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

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
        : out_(folder.path / "stdout.txt"), err_(folder.path / "stderr.txt")
    {
        const fs::path work = folder.path / "work";
        fs::create_directories(work);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                entry.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(entry);
        }
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        std::vector<std::string> args{argv0};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string exe = Executable(folder).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int started = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0)
            throw std::runtime_error("cannot start " + exe);
    }
    ~WindowProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The copy that a test's folder holds, made on first use.
    static fs::path Executable(const TempFolder& folder)
    {
        const fs::path exe = folder.path / "downloader";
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
            if (const auto status = test_support::WaitForExit(pid_, 0ms)) {
                status_ = status;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void Terminate() const
    {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }

    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        if (!status_)
            status_ = test_support::WaitForExit(pid_, limit);
        return status_;
    }

    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }

private:
    // The caught-signals mask of /proc/PID/status holds SIGTERM.
    bool CatchesTermination() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        return false;
    }

    fs::path out_;
    fs::path err_;
    int pid_ = -1;
    std::optional<int> status_;
};

std::string ExpectedHelp(const std::string& name, const std::string& settingsPath)
{
    return "Usage: " + name + " [FILE.hex]\n"
           "Downloads an Intel HEX file into a PIC microcontroller through its serial\n"
           "bootloader, in a small window that shows the progress and the outcome.\n"
           "The download starts as soon as the window opens; Write (F10) starts it\n"
           "again, Cancel (Esc) stops it.\n"
           "Settings file: " + settingsPath + "\n"
           "A file named like an option is given as ./--help.\n"
           "\n"
           "  -h, --help      this text\n"
           "  -V, --version   the program's version\n";
}

// --- --help and --version ---

enum class Answer { Help, Version };

struct AnswerCase {
    const char* name;
    std::string argv0;
    std::vector<std::string> arguments;
    Answer answer;
    std::string shownName;  // the program's name in the text
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class OptionAnswer : public ::testing::TestWithParam<AnswerCase> {};

// No display, no Qt platform: a window would abort or be refused, so exit 0 with
// the text and nothing else shows that none was made.
TEST_P(OptionAnswer, PrintsItsTextAndExitsWithoutAWindow)
{
    const AnswerCase& row = GetParam();
    TempFolder folder;
    const fs::path exe = WindowProcess::Executable(folder);
    // Files of those names in the working folder change nothing: only ./NAME names them.
    fs::create_directories(folder.path / "work");
    for (const char* option : {"--help", "-h", "--version", "-V"})
        std::ofstream(folder.path / "work" / option) << ":00000001FF\n";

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
    EXPECT_FALSE(fs::exists(folder.path / "Loader.INI")) << "no window, so no save at closing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionAnswer,
    ::testing::Values(
        AnswerCase{"Help", "quenlow-downloader", {"--help"}, Answer::Help, "quenlow-downloader"},
        AnswerCase{"HelpShort", "/usr/bin/quenlow-downloader", {"-h"}, Answer::Help, "quenlow-downloader"},
        AnswerCase{"HelpByTheBuildTreesName", "./build/app/downloader", {"--help"}, Answer::Help,
                   "downloader"},
        AnswerCase{"HelpBeforeAFile", "quenlow-downloader", {"--help", "a.hex"}, Answer::Help,
                   "quenlow-downloader"},
        // An empty argument is skipped as for the HEX path: the next one is argument 1.
        AnswerCase{"HelpAfterAnEmptyArgument", "quenlow-downloader", {"", "--help"}, Answer::Help,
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

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class MissingFileArgument : public ::testing::TestWithParam<FileCase> {};

// As for any missing HEX file, the window opens ("Cannot Read HEX file.") and stays
// until it is asked to close; it prints nothing on standard output.
TEST_P(MissingFileArgument, OpensTheWindowAsForAnyMissingFile)
{
    TempFolder folder;
    WindowProcess::Executable(folder);
    // Beside the program it wins in every build: closing saves there, never in the user's folder.
    std::ofstream(folder.path / "Loader.INI", std::ios::binary) << "[Setup]\r\nPort=COM1\r\n";
    WindowProcess window(folder, "quenlow-downloader", GetParam().arguments, GetParam().environment);
    ASSERT_TRUE(window.WaitUntilWindowMade())
        << "ended with " << window.Wait(0ms).value_or(-1) << " and no window; output: " << window.Out()
        << window.Err();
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
    fs::create_directories(folder.path / "work");
    std::ofstream(folder.path / "work" / "--help", std::ios::binary) << hex;
    std::ofstream(folder.path / "Loader.INI", std::ios::binary)
        << "[Setup]\r\nPort=COM1\r\n[Ports]\r\nCOM1=" + target.SlavePath() + "\r\n";

    WindowProcess window(folder, "quenlow-downloader", {"./--help"}, Offscreen);
    ASSERT_TRUE(window.WaitUntilWindowMade()) << "no window; output: " << window.Out() << window.Err();
    ASSERT_TRUE(target.WaitForEnd(100s)) << "the target never saw the end command; " << window.Out()
                                         << window.Err();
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
    EXPECT_FALSE(fs::exists(folder.path / "Loader.INI")) << "no window, so no save at closing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutDisplay,
    ::testing::Values(FileCase{"NoArgument", {}, {}},
                      FileCase{"HexFile", {"./prog.hex"}, {}},
                      FileCase{"FileNamedHelp", {"./--help"}, {}},
                      FileCase{"EmptyVariables",
                               {"./prog.hex"},
                               {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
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
