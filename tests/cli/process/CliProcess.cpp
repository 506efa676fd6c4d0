// Starts, signals and reaps downloader-cli for the process tests, with its
// standard error and standard output redirected to files.
#include "CliProcess.h"
#include "tests/support/ChildExit.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace cli::testing {

namespace fs = std::filesystem;

namespace {

// The program's path, then its arguments.
std::vector<std::string> CommandText(const fs::path& exe, const std::vector<std::string>& args)
{
    std::vector<std::string> text{exe.string()};
    text.insert(text.end(), args.begin(), args.end());
    return text;
}

// argv for exec over text, which must outlive it.
std::vector<char*> Argv(std::vector<std::string>& text)
{
    std::vector<char*> argv;
    for (std::string& arg : text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The program copied into `folder` with `ini` beside it (none when empty).
fs::path PlaceProgram(const fs::path& folder, const std::string& ini)
{
    const fs::path exe = folder / "downloader-cli";
    fs::copy_file(DOWNLOADER_CLI_EXE, exe, fs::copy_options::overwrite_existing);
    if (!ini.empty())
        std::ofstream(folder / "Loader.INI", std::ios::binary) << ini;
    return exe;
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

CliProcess::CliProcess(const fs::path& folder, const std::string& ini, const std::vector<std::string>& args,
                       bool inputPipe, const std::string& inputPath)
    : folder_(folder)
{
    const fs::path exe = PlaceProgram(folder, ini);

    int input[2] = {-1, -1};
    if (inputPipe && ::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputPipe)
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    else if (!inputPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDWR | O_NOCTTY, 0);
    const std::string out = (folder / "stdout.txt").string();
    const std::string err = (folder / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> text = CommandText(exe, args);
    std::vector<char*> argv = Argv(text);
    const int error = posix_spawn(&pid_, text[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (inputPipe) {
        ::close(input[0]);
        input_ = input[1];
    }
    if (error != 0)
        throw std::runtime_error("cannot start " + text[0]);
}

void CliProcess::WriteInput(const std::string& bytes) const
{
    if (input_ >= 0) {
        EXPECT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
}

void CliProcess::CloseInput()
{
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

CliProcess::~CliProcess()
{
    CloseInput();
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

FinishedRun RunToEnd(const fs::path& folder, const std::string& ini, const std::vector<std::string>& args,
                     const std::vector<ResourceLimit>& limits, std::chrono::milliseconds limit)
{
    const fs::path exe = PlaceProgram(folder, ini);
    std::vector<std::string> text = CommandText(exe, args);
    std::vector<char*> argv = Argv(text);

    std::array<int, 2> errPipe{-1, -1};
    std::array<int, 2> outPipe{-1, -1};
    if (::pipe(errPipe.data()) != 0 || ::pipe(outPipe.data()) != 0)
        throw std::runtime_error("pipe failed");
    const long highest = ::sysconf(_SC_OPEN_MAX);
    // Between fork and exec only calls that are safe in a child of a threaded process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
            for (long fd = STDERR_FILENO + 1; fd < highest; ++fd)
                ::close(static_cast<int>(fd));
        for (const ResourceLimit& each : limits) {
            const rlimit value{static_cast<rlim_t>(each.value), static_cast<rlim_t>(each.value)};
            if (::setrlimit(each.resource, &value) != 0)
                ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    ::close(outPipe[1]);
    if (pid < 0) {
        ::close(errPipe[0]);
        ::close(outPipe[0]);
        throw std::runtime_error("fork failed");
    }

    FinishedRun run;
    std::array<pollfd, 2> fds{pollfd{errPipe[0], POLLIN, 0}, pollfd{outPipe[0], POLLIN, 0}};
    std::array<std::string*, 2> into{&run.status, &run.output};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;  // poll passes over a negative descriptor
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    int child = pid;
    run.code = test_support::WaitForExit(child, deadline > std::chrono::steady_clock::now()
                                                    ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now())
                                                    : std::chrono::milliseconds{0});
    if (!run.code) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return run;
}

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
