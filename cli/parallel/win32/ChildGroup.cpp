// The children of a parallel run on Windows: CreateProcessA with pipes per child,
// a reader thread per pipe, console break events to interrupt them.
#include "cli/parallel/ChildGroup.h"

#include "cli/common/win32/LastErrorText.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace cli::platform {
namespace {

// One argument as the C runtime's argv parser reads it back: quoted when it holds
// blanks or quotes, with backslashes doubled only where they precede a quote.
void AppendQuoted(std::string& commandLine, const std::string& argument)
{
    if (!commandLine.empty())
        commandLine.push_back(' ');
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        commandLine += argument;
        return;
    }
    commandLine.push_back('"');
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            commandLine.append(backslashes * 2 + 1, '\\');
        else
            commandLine.append(backslashes, '\\');
        backslashes = 0;
        commandLine.push_back(c);
    }
    commandLine.append(backslashes * 2, '\\');
    commandLine.push_back('"');
}

class Win32ChildGroup final : public ChildGroup {
public:
    ~Win32ChildGroup() override
    {
        for (Child& child : children_) {
            CloseInput(child);
            if (child.process != nullptr)
                ::TerminateProcess(child.process, 1);
        }
        for (Child& child : children_)
            for (std::thread& reader : child.readers)
                if (reader.joinable())
                    reader.join();
        for (Child& child : children_)
            if (child.process != nullptr)
                ::CloseHandle(child.process);
    }

    ChildStart Start(const std::string& executable, const std::vector<std::string>& args,
                     bool inputPipe) override
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE reads[2] = {nullptr, nullptr};
        HANDLE writes[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            if (!::CreatePipe(&reads[i], &writes[i], &inherit, 0)) {
                const std::string problem = LastErrorText();
                CloseAll(reads, writes);
                return ChildStart{std::nullopt, problem};
            }
            ::SetHandleInformation(reads[i], HANDLE_FLAG_INHERIT, 0);
        }
        HANDLE inputRead = nullptr;
        HANDLE inputWrite = nullptr;
        if (inputPipe) {
            if (!::CreatePipe(&inputRead, &inputWrite, &inherit, 0)) {
                const std::string problem = LastErrorText();
                CloseAll(reads, writes);
                return ChildStart{std::nullopt, problem};
            }
            ::SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
        }

        std::string commandLine;
        AppendQuoted(commandLine, executable);
        for (const std::string& arg : args)
            AppendQuoted(commandLine, arg);

        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputPipe ? inputRead : ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdError = writes[StatusOutput];
        startup.hStdOutput = writes[ReportOutput];
        PROCESS_INFORMATION process{};
        // Its own process group, so that InterruptAll can send it a console break.
        const BOOL started = ::CreateProcessA(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                              CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
        const std::string problem = started ? std::string() : LastErrorText();
        ::CloseHandle(writes[0]);
        ::CloseHandle(writes[1]);
        if (inputRead != nullptr)
            ::CloseHandle(inputRead);
        if (!started) {
            ::CloseHandle(reads[0]);
            ::CloseHandle(reads[1]);
            if (inputWrite != nullptr)
                ::CloseHandle(inputWrite);
            return ChildStart{std::nullopt, problem};
        }
        ::CloseHandle(process.hThread);

        std::lock_guard lock(mutex_);
        const std::size_t index = children_.size();
        children_.push_back(Child{process.hProcess, process.dwProcessId, 2, {}, inputWrite});
        ++running_;
        for (std::size_t output = 0; output < 2; ++output)
            children_.back().readers[output] = std::thread(
                [this, index, output, pipe = reads[output]] { ReadUntilClosed(index, output, pipe); });
        return ChildStart{index, {}};
    }

    std::optional<ChildEvent> Next(std::chrono::milliseconds limit) override
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [this] { return !events_.empty(); }))
            return std::nullopt;
        ChildEvent event = std::move(events_.front());
        events_.pop_front();
        if (event.kind == ChildEvent::Kind::Exited)
            --running_;
        return event;
    }

    void SendInput(std::size_t child, const std::string& bytes) override
    {
        std::lock_guard lock(mutex_);
        if (child >= children_.size() || children_[child].input == nullptr ||
            children_[child].openOutputs == 0)
            return;
        DWORD written = 0;
        ::WriteFile(children_[child].input, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                    nullptr);
    }

    void CloseInputs() override
    {
        std::lock_guard lock(mutex_);
        for (Child& child : children_)
            CloseInput(child);
    }

    void InterruptAll() override
    {
        std::lock_guard lock(mutex_);
        for (const Child& child : children_)
            if (child.openOutputs > 0)
                ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.processId);
    }

    std::size_t Running() const override
    {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    static constexpr std::size_t StatusOutput = 0;
    static constexpr std::size_t ReportOutput = 1;

    struct Child {
        HANDLE process = nullptr;
        DWORD processId = 0;
        int openOutputs = 0;  // reader threads still running
        std::thread readers[2];
        HANDLE input = nullptr;  // write end of its standard input, when a pipe
    };

    static void CloseInput(Child& child)
    {
        if (child.input != nullptr)
            ::CloseHandle(child.input);
        child.input = nullptr;
    }

    static void CloseAll(HANDLE* reads, HANDLE* writes)
    {
        for (int i = 0; i < 2; ++i) {
            if (reads[i] != nullptr)
                ::CloseHandle(reads[i]);
            if (writes[i] != nullptr)
                ::CloseHandle(writes[i]);
        }
    }

    void ReadUntilClosed(std::size_t index, std::size_t output, HANDLE pipe)
    {
        char buffer[4096];
        DWORD count = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            std::lock_guard lock(mutex_);
            events_.push_back(
                ChildEvent{output == StatusOutput ? ChildEvent::Kind::Status : ChildEvent::Kind::Report,
                           index, std::string(buffer, count), 0});
            arrived_.notify_all();
        }
        ::CloseHandle(pipe);

        HANDLE process = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (--children_[index].openOutputs > 0)
                return;
            process = children_[index].process;
        }
        // Both outputs have closed: the child has ended or is about to.
        ::WaitForSingleObject(process, INFINITE);
        DWORD exitCode = 1;
        ::GetExitCodeProcess(process, &exitCode);
        std::lock_guard lock(mutex_);
        events_.push_back(ChildEvent{ChildEvent::Kind::Exited, index, {}, static_cast<int>(exitCode)});
        arrived_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Child> children_;  // a deque: reader threads keep their child's address
    std::deque<ChildEvent> events_;
    std::size_t running_ = 0;  // children whose Exited event Next has not delivered
};

}  // namespace

std::unique_ptr<ChildGroup> MakeChildGroup()
{
    return std::make_unique<Win32ChildGroup>();
}

}  // namespace cli::platform
