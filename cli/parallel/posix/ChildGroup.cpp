// The children of a parallel run on Linux: posix_spawn with pipes per child, poll
// over them, kill, waitpid.
#include "cli/parallel/ChildGroup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <deque>

extern char** environ;

namespace cli::platform {
namespace {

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

    ChildStart Start(const std::string& executable, const std::vector<std::string>& args,
                     bool inputPipe) override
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
        pid_t pid = -1;                      // -1 once reaped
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
        events_.push_back(
            ChildEvent{output == StatusOutput ? ChildEvent::Kind::Status : ChildEvent::Kind::Report, index,
                       std::string(buffer.data(), static_cast<std::size_t>(count)), 0});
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

std::unique_ptr<ChildGroup> MakeChildGroup()
{
    return std::make_unique<PosixChildGroup>();
}

}  // namespace cli::platform
