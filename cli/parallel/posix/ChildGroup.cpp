// downloader-cli's operating-system calls on Linux: isatty, sigaction, stat, poll on
// standard input, flock, ftruncate and fsync, posix_spawn with pipes per child, poll
// over them, kill, waitpid.
#include "cli/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>

extern char** environ;

namespace cli::platform {
namespace {

volatile std::sig_atomic_t interruptSeen = 0;

extern "C" void OnInterrupt(int)
{
    interruptSeen = 1;
}

int ExitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

class PosixChildGroup final : public ChildGroup {
public:
    ~PosixChildGroup() override
    {
        for (Child& child : children_) {
            CloseOutputs(child);
            CloseInput(child);
            if (child.pid > 0) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, nullptr, 0);
            }
        }
    }

    ChildStart Start(const std::string& executable, const std::vector<std::string>& args, bool inputPipe) override
    {
        int status[2] = {-1, -1};
        int report[2] = {-1, -1};
        int input[2] = {-1, -1};
        if (::pipe2(status, O_CLOEXEC) != 0)
            return ChildStart{std::nullopt, std::strerror(errno)};
        if (::pipe2(report, O_CLOEXEC) != 0 || (inputPipe && ::pipe2(input, O_CLOEXEC) != 0)) {
            const int error = errno;
            for (int fd : {status[0], status[1], report[0], report[1]})
                if (fd >= 0)
                    ::close(fd);
            return ChildStart{std::nullopt, std::strerror(error)};
        }
        // A child that stops reading must not stop this program at a write.
        if (inputPipe)
            ::fcntl(input[1], F_SETFL, ::fcntl(input[1], F_GETFL) | O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, status[1], STDERR_FILENO);
        if (inputPipe)
            posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);

        std::vector<std::string> argvText{executable};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argvText)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(status[1]);
        ::close(report[1]);
        if (input[0] >= 0)
            ::close(input[0]);
        if (error != 0) {
            ::close(status[0]);
            ::close(report[0]);
            if (input[1] >= 0)
                ::close(input[1]);
            return ChildStart{std::nullopt, std::strerror(error)};
        }
        children_.push_back(Child{pid, {status[0], report[0]}, input[1]});
        return ChildStart{children_.size() - 1, {}};
    }

    void SendInput(std::size_t child, const std::string& bytes) override
    {
        if (child >= children_.size() || children_[child].input < 0)
            return;
        // A line is far below the pipe's atomic size: it goes whole or, to a child
        // that no longer reads, not at all.
        const ssize_t written = ::write(children_[child].input, bytes.data(), bytes.size());
        (void)written;
    }

    void CloseInputs() override
    {
        for (Child& child : children_)
            CloseInput(child);
    }

    std::optional<ChildEvent> Next(std::chrono::milliseconds limit) override
    {
        if (events_.empty())
            Poll(limit);
        if (events_.empty())
            return std::nullopt;
        ChildEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

    void InterruptAll() override
    {
        for (const Child& child : children_)
            if (child.pid > 0)
                ::kill(child.pid, SIGTERM);
    }

    std::size_t Running() const override
    {
        std::size_t running = 0;
        for (const Child& child : children_)
            running += child.pid > 0 ? 1 : 0;
        for (const ChildEvent& event : events_)
            running += event.kind == ChildEvent::Kind::Exited ? 1 : 0;
        return running;
    }

private:
    static constexpr std::size_t StatusOutput = 0;
    static constexpr std::size_t ReportOutput = 1;

    struct Child {
        pid_t pid = -1;                     // -1 once reaped
        std::array<int, 2> outputs{-1, -1};  // read ends: standard error, standard output
        int input = -1;                      // write end of its standard input, when a pipe
    };

    static void CloseInput(Child& child)
    {
        if (child.input >= 0)
            ::close(child.input);
        child.input = -1;
    }

    static void CloseOutputs(Child& child)
    {
        for (int& fd : child.outputs) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    void Poll(std::chrono::milliseconds limit)
    {
        std::vector<pollfd> fds;
        std::vector<std::pair<std::size_t, std::size_t>> owners;  // child, output
        for (std::size_t i = 0; i < children_.size(); ++i)
            for (std::size_t o = 0; o < children_[i].outputs.size(); ++o)
                if (children_[i].outputs[o] >= 0) {
                    fds.push_back(pollfd{children_[i].outputs[o], POLLIN, 0});
                    owners.emplace_back(i, o);
                }
        if (!fds.empty()) {
            const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(limit.count()));
            if (ready < 0 && errno != EINTR)
                return;
            for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k)
                if (fds[k].revents != 0)
                    ReadOutput(owners[k].first, owners[k].second);
        } else if (limit.count() > 0) {
            ::poll(nullptr, 0, static_cast<int>(limit.count()));
        }
        Reap();
    }

    void ReadOutput(std::size_t index, std::size_t output)
    {
        Child& child = children_[index];
        std::array<char, 4096> buffer;
        const ssize_t count = ::read(child.outputs[output], buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            return;
        if (count <= 0) {
            ::close(child.outputs[output]);
            child.outputs[output] = -1;
            return;
        }
        events_.push_back(ChildEvent{output == StatusOutput ? ChildEvent::Kind::Status : ChildEvent::Kind::Report,
                                     index, std::string(buffer.data(), static_cast<std::size_t>(count)), 0});
    }

    // A child whose outputs have both closed has ended or is about to.
    void Reap()
    {
        for (std::size_t i = 0; i < children_.size(); ++i) {
            Child& child = children_[i];
            if (child.pid <= 0 || child.outputs[StatusOutput] >= 0 || child.outputs[ReportOutput] >= 0)
                continue;
            int status = 0;
            pid_t done = -1;
            do
                done = ::waitpid(child.pid, &status, 0);
            while (done < 0 && errno == EINTR);
            child.pid = -1;
            CloseInput(child);
            events_.push_back(ChildEvent{ChildEvent::Kind::Exited, i, {}, done > 0 ? ExitStatus(status) : 1});
        }
    }

    std::vector<Child> children_;
    std::deque<ChildEvent> events_;
};

}  // namespace

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

namespace {

// What came on standard input after the last line taken.
struct InputState {
    std::string pending;
    bool ended = false;
};
InputState input;

bool TakeLine()
{
    const std::size_t end = input.pending.find('\n');
    if (end == std::string::npos)
        return false;
    input.pending.erase(0, end + 1);
    return true;
}

// Reads what standard input has now, without waiting; false at its end.
bool ReadAvailableInput(int waitMs)
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, waitMs);
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    if ((fd.revents & POLLNVAL) != 0)
        return false;
    char buffer[512];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0)
        return errno == EINTR || errno == EAGAIN;
    if (count == 0)
        return false;
    input.pending.append(buffer, static_cast<std::size_t>(count));
    return true;
}

// Takes what standard input has now, without waiting; a writer that never stops
// (yes |) is read for a while only.
void ReadAllAvailableInput()
{
    constexpr int MostReads = 128;
    for (int reads = 0; !input.ended && reads < MostReads; ++reads) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0)
            break;
        if (!ReadAvailableInput(0))
            input.ended = true;
    }
}

}  // namespace

InputEvent WaitForInputLine(std::chrono::milliseconds limit)
{
    if (TakeLine())
        return InputEvent::Line;
    if (!input.ended && !ReadAvailableInput(static_cast<int>(limit.count())))
        input.ended = true;
    if (TakeLine())
        return InputEvent::Line;
    if (input.ended) {
        if (!input.pending.empty()) {
            input.pending.clear();
            return InputEvent::Line;
        }
        return InputEvent::Ended;
    }
    return InputEvent::None;
}

void DiscardPendingInput()
{
    if (::isatty(STDIN_FILENO) == 1)
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    ReadAllAvailableInput();
    input.pending.clear();
}

std::size_t PendingInputLines()
{
    ReadAllAvailableInput();
    return static_cast<std::size_t>(std::count(input.pending.begin(), input.pending.end(), '\n'));
}

bool TakeInputLineBeyond(std::size_t keep)
{
    // Only a line's coming counts, not its text: any one of them may go.
    return PendingInputLines() > keep && TakeLine();
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string LocalTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return {};
    const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    // Zones lie within a day of UTC; the bound also tells the compiler the text fits.
    const int minutes = static_cast<int>(std::labs(offset) % (24 * 60));
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

std::string AppendDurably(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0)
        return std::strerror(errno);
    const auto fail = [fd](int error) {
        ::close(fd);  // also lets the lock go
        return std::string(std::strerror(error));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return "is not a regular file";
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Other stations appending to the same log wait here, so that the length taken
    // below is where this line starts and a cut back removes nothing of theirs.
    int locked = -1;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return fail(errno);
    if (::fstat(fd, &info) != 0)
        return fail(errno);
    const off_t before = info.st_size;
    // A full disk that took part of the line: the part goes, so that the next line
    // does not start glued to it. Shortening a file needs no room.
    const auto cutBack = [fd, before](int error) {
        if (::ftruncate(fd, before) == 0)
            ::fsync(fd);
        return error;
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return fail(cutBack(count < 0 ? errno : EIO));
        done += static_cast<std::size_t>(count);
    }
    // A line the disk did not confirm is no line of the log either.
    if (::fsync(fd) != 0)
        return fail(cutBack(errno));
    if (::close(fd) != 0)
        return std::strerror(errno);
    return {};
}

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A hang-up (the terminal closed, the session ended) ends the run as a cancel
    // does, so that the lines are lowered and the port is let go; under nohup, which
    // leaves it ignored, the run goes on as it asks.
    struct sigaction hangUp {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Past RLIMIT_FSIZE a write fails with EFBIG and the trace tells it; the signal
    // would end the program in the middle of a download with the port still held.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted()
{
    return interruptSeen != 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::unique_ptr<ChildGroup> MakeChildGroup()
{
    return std::make_unique<PosixChildGroup>();
}

}  // namespace cli::platform
