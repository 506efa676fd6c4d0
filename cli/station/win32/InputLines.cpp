// The operator's lines on Windows: standard input read on a thread of its own,
// FlushConsoleInputBuffer for the keys typed ahead on a console.
#include "cli/station/InputLines.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cli::platform {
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

    bool Ended()
    {
        std::lock_guard lock(mutex_);
        Start();
        return ended_;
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

bool InputEnded()
{
    return StandardInput().Ended();
}

}  // namespace cli::platform
