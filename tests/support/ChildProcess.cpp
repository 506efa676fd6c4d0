// fork and exec with everything the child needs made before the fork: between the two
// only async-signal-safe calls, since the test process may have other threads.
#include "tests/support/ChildProcess.h"

#include "tests/support/ChildExit.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace test_support {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CloseBoth(std::array<int, 2>& ends)
{
    for (int& end : ends) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

// The child's side of one stream: dup2 of a descriptor or a file opened in its place.
bool Place(const Stream& stream, int target, const std::array<int, 2>& pipe, const char* path)
{
    int fd = -1;
    switch (stream.kind) {
    case Stream::Kind::Inherited: return true;
    case Stream::Kind::Null: fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY); break;
    case Stream::Kind::Pipe: return ::dup2(target == STDIN_FILENO ? pipe[0] : pipe[1], target) == target;
    case Stream::Kind::File:
        fd = target == STDIN_FILENO ? ::open(path, O_RDWR | O_NOCTTY)
                                    : ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case Stream::Kind::Descriptor: return stream.fd == target || ::dup2(stream.fd, target) == target;
    case Stream::Kind::AsOutput: return ::dup2(STDOUT_FILENO, target) == target;
    }
    if (fd < 0)
        return false;
    if (fd != target) {
        if (::dup2(fd, target) != target)
            return false;
        ::close(fd);
    }
    return true;
}

// A mount namespace of the child's own, as root, or else as root of a user namespace
// that maps this user.
bool OwnMountNamespace(const char* uidMap, const char* gidMap)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        if (errno != EPERM || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        const auto write = [](const char* file, const char* text) {
            const int fd = ::open(file, O_WRONLY);
            const bool written =
                fd >= 0 && ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", uidMap) ||
            !write("/proc/self/gid_map", gidMap))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& with,
                                         const std::vector<std::string>& without)
{
    const auto named = [](const std::string& entry, const std::vector<std::string>& list,
                          bool listHasValues) {
        const std::string name = entry.substr(0, entry.find('='));
        for (const std::string& each : list)
            if ((listHasValues ? each.substr(0, each.find('=')) : each) == name)
                return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!named(*entry, without, false) && !named(*entry, with, true))
            environment.emplace_back(*entry);
    environment.insert(environment.end(), with.begin(), with.end());
    return environment;
}

ChildProcess::ChildProcess(const ChildLaunch& launch)
{
    std::vector<std::string> argvText = launch.argv;
    std::vector<std::string> environmentText = launch.environment.value_or(std::vector<std::string>{});
    std::vector<char*> argv = Pointers(argvText);
    std::vector<char*> envp = Pointers(environmentText);
    char* const* environment = launch.environment ? envp.data() : environ;
    if (!launch.body && argvText.empty() && launch.executable.empty())
        throw std::runtime_error("no program to start");

    const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1";
    const long highest = ::sysconf(_SC_OPEN_MAX);
    const pid_t parent = ::getpid();

    std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
    const auto makePipe = [](const Stream& stream, std::array<int, 2>& ends) {
        return stream.kind != Stream::Kind::Pipe || ::pipe2(ends.data(), O_CLOEXEC) == 0;
    };
    if (!makePipe(launch.input, in) || !makePipe(launch.output, out) || !makePipe(launch.error, err)) {
        CloseBoth(in);
        CloseBoth(out);
        CloseBoth(err);
        throw std::runtime_error("pipe failed");
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (launch.endsWithThisProcess) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(ChildExecFailed);
        }
        if (!launch.name.empty() && ::prctl(PR_SET_NAME, launch.name.c_str()) != 0)
            ::_exit(ChildLimitFailed);
        if (!Place(launch.input, STDIN_FILENO, in, launch.input.path.c_str()) ||
            !Place(launch.output, STDOUT_FILENO, out, launch.output.path.c_str()) ||
            !Place(launch.error, STDERR_FILENO, err, launch.error.path.c_str()))
            ::_exit(ChildExecFailed);
        if (launch.onlyStandardDescriptors && ::close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
            for (long fd = STDERR_FILENO + 1; fd < highest; ++fd)
                ::close(static_cast<int>(fd));
        if (!launch.mounts.empty()) {
            if (!OwnMountNamespace(uidMap.c_str(), gidMap.c_str()))
                ::_exit(ChildMountFailed);
            for (const BindMount& each : launch.mounts)
                if (::mount(each.source.c_str(), each.target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    ::_exit(ChildMountFailed);
        }
        for (const ResourceLimit& each : launch.limits) {
            const rlimit value{static_cast<rlim_t>(each.value), static_cast<rlim_t>(each.value)};
            if (::setrlimit(each.resource, &value) != 0)
                ::_exit(ChildLimitFailed);
        }
        if (launch.user && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(*launch.user)) != 0 ||
                            ::setuid(static_cast<uid_t>(*launch.user)) != 0))
            ::_exit(ChildLimitFailed);
        if (!launch.folder.empty() && ::chdir(launch.folder.c_str()) != 0)
            ::_exit(ChildExecFailed);
        if (launch.body)
            ::_exit(launch.body());
        const char* file = launch.executable.empty() ? argv[0] : launch.executable.c_str();
        if (launch.searchPath)
            ::execvpe(file, argv.data(), environment);
        else
            ::execve(file, argv.data(), environment);
        ::_exit(ChildExecFailed);
    }
    // This process keeps its end of each pipe only.
    const auto keep = [](std::array<int, 2>& ends, int kept, int& into) {
        if (ends[0] < 0)
            return;
        ::close(ends[1 - kept]);
        into = ends[kept];
    };
    keep(in, 1, input_);
    keep(out, 0, output_);
    keep(err, 0, error_);
    if (pid < 0) {
        CloseInput();
        for (int* fd : {&output_, &error_})
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
        throw std::runtime_error("fork failed");
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess()
{
    CloseInput();
    if (pid_ > 0)
        Kill();
    for (int fd : {output_, error_})
        if (fd >= 0)
            ::close(fd);
}

void ChildProcess::Signal(int signal) const
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit)
{
    if (!code_)
        code_ = WaitForExit(pid_, limit);
    return code_;
}

std::optional<int> ChildProcess::Kill()
{
    if (code_ || pid_ <= 0)
        return code_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_)
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return code_;
}

bool ChildProcess::WriteInput(std::string_view bytes) const
{
    std::size_t sent = 0;
    while (input_ >= 0 && sent < bytes.size()) {
        const ssize_t written = ::write(input_, bytes.data() + sent, bytes.size() - sent);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return sent == bytes.size();
}

void ChildProcess::CloseInput()
{
    if (input_ >= 0)
        ::close(input_);
    input_ = -1;
}

ChildProcess::Finished ChildProcess::Collect(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    Finished run;
    std::array<pollfd, 2> fds{pollfd{output_, POLLIN, 0}, pollfd{error_, POLLIN, 0}};
    std::array<std::string*, 2> into{&run.output, &run.error};
    std::array<int*, 2> owned{&output_, &error_};
    const auto deadline = Clock::now() + limit;
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < deadline) {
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
                *owned[i] = -1;
            }
        }
    }
    const auto left = deadline > Clock::now()
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                          : std::chrono::milliseconds{0};
    run.code = Wait(left);
    if (!run.code)
        Kill();
    return run;
}

}  // namespace test_support
