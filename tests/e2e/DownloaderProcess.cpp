// Starts, signals and reaps the downloader program for the end-to-end tests.
#include "DownloaderProcess.h"
#include "tests/support/ChildExit.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

DownloaderProcess::DownloaderProcess(const fs::path& folder, const std::string& ini,
                                     const std::string& hexPath)
    : folder_(folder)
{
    const fs::path exe = folder / "downloader";
    fs::copy_file(DOWNLOADER_EXE, exe, fs::copy_options::overwrite_existing);
    std::ofstream(folder / "Loader.INI", std::ios::binary) << ini;

    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string exeText = exe.string();
    std::string arg = hexPath;
    char* argv[] = {exeText.data(), arg.data(), nullptr};
    const std::string errorPath = (folder / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int started = posix_spawn(&pid_, exeText.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        throw std::runtime_error("cannot start " + exeText);
}

DownloaderProcess::~DownloaderProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void DownloaderProcess::Terminate()
{
    if (pid_ > 0)
        kill(pid_, SIGTERM);
}

std::optional<int> DownloaderProcess::Wait(std::chrono::milliseconds limit)
{
    return test_support::WaitForExit(pid_, limit);
}

std::string DownloaderProcess::Status() const
{
    std::ifstream in(folder_ / "stderr.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string DownloaderProcess::Settings() const
{
    std::ifstream in(folder_ / "Loader.INI", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace e2e
