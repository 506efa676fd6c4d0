// downloader-cli's operating-system calls on Windows: the console test, console
// control events, file identity, standard input read on a thread of its own, durable
// appends, and CreateProcessA with pipes per child.
#include "cli/Platform.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace cli::platform {
namespace {

std::atomic<bool> interruptSeen{false};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interruptSeen = true;
        return TRUE;
    }
    return FALSE;
}

// The system's text for the last error of this thread, without the line break and
// blanks that some runtimes leave at its end.
std::string LastErrorText()
{
    std::string text = std::system_category().message(static_cast<int>(::GetLastError()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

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

    ChildStart Start(const std::string& executable, const std::vector<std::string>& args, bool inputPipe) override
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
            children_.back().readers[output] = std::thread([this, index, output, pipe = reads[output]] {
                ReadUntilClosed(index, output, pipe);
            });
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
        if (child >= children_.size() || children_[child].input == nullptr || children_[child].openOutputs == 0)
            return;
        DWORD written = 0;
        ::WriteFile(children_[child].input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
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
            events_.push_back(ChildEvent{output == StatusOutput ? ChildEvent::Kind::Status : ChildEvent::Kind::Report,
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
    std::size_t running_ = 0;     // children whose Exited event Next has not delivered
};

}  // namespace

bool StandardErrorIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardInputIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

namespace {

// Standard input is read on a thread of its own, since a console and a pipe can
// both be waited for only that way; lines are counted as they come.
class InputReader {
public:
    InputEvent Wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        Start();
        changed_.wait_for(lock, limit, [this] { return lines_ > 0 || ended_; });
        if (lines_ > 0) {
            --lines_;
            return InputEvent::Line;
        }
        return ended_ ? InputEvent::Ended : InputEvent::None;
    }

    std::size_t Pending()
    {
        std::lock_guard lock(mutex_);
        Start();
        return lines_;
    }

    bool TakeBeyond(std::size_t keep)
    {
        std::lock_guard lock(mutex_);
        Start();
        if (lines_ <= keep)
            return false;
        --lines_;
        return true;
    }

    void Discard()
    {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        if (::GetConsoleMode(in, &mode) != 0)
            ::FlushConsoleInputBuffer(in);
        std::lock_guard lock(mutex_);
        lines_ = 0;
    }

private:
    // Called with the mutex held.
    void Start()
    {
        if (!started_) {
            started_ = true;
            std::thread([this] { Read(); }).detach();
        }
    }

    void Read()
    {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        char buffer[512];
        DWORD count = 0;
        bool partial = false;
        while (::ReadFile(in, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            std::lock_guard lock(mutex_);
            for (DWORD i = 0; i < count; ++i) {
                partial = buffer[i] != '\n';
                if (!partial)
                    ++lines_;
            }
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        if (partial)
            ++lines_;
        ended_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::size_t lines_ = 0;
    bool ended_ = false;
};

InputReader& StandardInput()
{
    // Never destroyed: its thread may still wait on the console at exit.
    static InputReader* reader = new InputReader;
    return *reader;
}

}  // namespace

InputEvent WaitForInputLine(std::chrono::milliseconds limit)
{
    return StandardInput().Wait(limit);
}

void DiscardPendingInput()
{
    StandardInput().Discard();
}

std::size_t PendingInputLines()
{
    return StandardInput().Pending();
}

bool TakeInputLineBeyond(std::size_t keep)
{
    return StandardInput().TakeBeyond(keep);
}

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size))
        return {};
    return std::string(name, size);
}

std::string LocalTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
    if (::localtime_s(&local, &now) != 0 || ::gmtime_s(&utc, &now) != 0)
        return {};
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return {};
    // The zone's offset: local time read back as if it were UTC, less now.
    const long long offset = static_cast<long long>(::_mkgmtime(&local) - now) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                  (offset < 0 ? -offset : offset) % 60);
    return std::string(text) + zone;
}

std::string AppendDurably(const std::string& path, const std::string& text)
{
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return LastErrorText();
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return "is not a regular file";
    }
    // The whole file and all it may grow to, locked against the other stations of
    // the same log, so that the length taken below is where this line starts and a
    // cut back removes nothing of theirs.
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        const std::string problem = LastErrorText();
        ::CloseHandle(file);
        return problem;
    }
    const auto finish = [&](std::string problem) {
        ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
        ::CloseHandle(file);
        return problem;
    };
    LARGE_INTEGER before{};
    if (!::GetFileSizeEx(file, &before) || !::SetFilePointerEx(file, before, nullptr, FILE_BEGIN))
        return finish(LastErrorText());
    // A full disk that took part of the line: the part goes, so that the next line
    // does not start glued to it.
    const auto cutBack = [&](std::string problem) {
        if (::SetFilePointerEx(file, before, nullptr, FILE_BEGIN) && ::SetEndOfFile(file))
            ::FlushFileBuffers(file);
        return finish(std::move(problem));
    };
    DWORD written = 0;
    if (!text.empty() && !::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return cutBack(LastErrorText());
    if (written != text.size())
        return cutBack("There is not enough space on the disk.");
    if (!::FlushFileBuffers(file))
        return cutBack(LastErrorText());
    return finish({});
}

void CatchInterrupts()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted()
{
    return interruptSeen;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

std::unique_ptr<ChildGroup> MakeChildGroup()
{
    return std::make_unique<Win32ChildGroup>();
}

}  // namespace cli::platform
