// Starts, signals and reaps downloader-cli for the process tests, with its
// standard error and standard output redirected to files.
#include "CliProcess.h"
#include "tests/support/ChildExit.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace cli::testing {

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "cli-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const
{
    const fs::path path = path_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path.string();
}

CliProcess::CliProcess(const fs::path& folder, const std::string& ini, const std::vector<std::string>& args)
    : folder_(folder)
{
    const fs::path exe = folder / "downloader-cli";
    fs::copy_file(DOWNLOADER_CLI_EXE, exe, fs::copy_options::overwrite_existing);
    if (!ini.empty())
        std::ofstream(folder / "Loader.INI", std::ios::binary) << ini;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (folder / "stdout.txt").string();
    const std::string err = (folder / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> text{exe.string()};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, text[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + text[0]);
}

CliProcess::~CliProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void CliProcess::Signal(int signal) const
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

std::optional<int> CliProcess::Wait(std::chrono::milliseconds limit)
{
    return test_support::WaitForExit(pid_, limit);
}

bool CliProcess::WaitForStatus(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Status().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
}

std::string CliProcess::Status() const { return ReadWhole(folder_ / "stderr.txt"); }
std::string CliProcess::Output() const { return ReadWhole(folder_ / "stdout.txt"); }
std::string CliProcess::Settings() const { return ReadWhole(folder_ / "Loader.INI"); }

::testing::AssertionResult InOrder(const std::string& status, const std::vector<std::string>& texts)
{
    std::size_t from = 0;
    for (const std::string& text : texts) {
        const std::size_t at = status.find(text, from);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "'" << text << "' missing (in order) from:\n" << status;
        from = at + text.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace cli::testing
