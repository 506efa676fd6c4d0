// The line's thread: the swap between boards, each board's simulator on the one
// device, and the end of a failed board told by the host's closing of the device.
#include "tools/bootsim/BoardLine.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace bootsim {

namespace {

// After the end command the host's final pulse and close are awaited this long.
constexpr std::chrono::milliseconds HostCloseLimit{3000};
// How often Stop() is looked for while a board's simulator serves.
constexpr std::chrono::milliseconds Tick{20};

int PollMillis(std::chrono::steady_clock::duration wait)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 200));
}

}  // namespace

BoardLine::BoardLine(BoardLineOptions options) : options_(std::move(options)), link_(options_.link)
{
    if (options_.unplugBetween && options_.link.empty()) {
        throw std::invalid_argument("unplugging between boards needs a link");
    }
    pty_ = std::make_unique<Pty>();
    slavePath_ = pty_->SlavePath();
    watch_.Watch(slavePath_);
    const std::string& logPath = options_.base.logPath;
    if (!logPath.empty()) {
        // Every board's simulator appends to the one log the line starts afresh.
        if (!std::ofstream(logPath, std::ios::out | std::ios::trunc)) {
            throw std::runtime_error("cannot write the log file " + logPath);
        }
        log_.open(logPath, std::ios::out | std::ios::app);
    }
    if (!options_.link.empty()) {
        if (!link_.Make(slavePath_)) {
            throw std::runtime_error(link_.Problem());
        }
        linkPresent_ = true;
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
}

BoardLine::~BoardLine()
{
    Stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string BoardLine::SlavePath() const
{
    std::lock_guard lock(mutex_);
    return slavePath_;
}

void BoardLine::Start()
{
    std::lock_guard lock(mutex_);
    if (started_ || ended_) {
        return;
    }
    started_ = true;
    if (options_.base.sessionLimit) {
        lineDeadline_ = Clock::now() + *options_.base.sessionLimit;
    }
    thread_ = std::thread([this] { Run(); });
}

void BoardLine::Stop()
{
    stopping_ = true;
    const std::uint8_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &one, 1);
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

bool BoardLine::WaitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

bool BoardLine::WaitForBoards(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return ended_ || results_.size() >= count; });
    return results_.size() >= count;
}

std::vector<BoardResult> BoardLine::Boards() const
{
    std::lock_guard lock(mutex_);
    return results_;
}

std::size_t BoardLine::CurrentBoard() const
{
    std::lock_guard lock(mutex_);
    return current_;
}

bool BoardLine::LinkPresent() const
{
    std::lock_guard lock(mutex_);
    return linkPresent_;
}

void BoardLine::Note(const std::string& line)
{
    if (log_.is_open()) {
        log_ << line << '\n' << std::flush;
    }
}

std::optional<BoardLine::Clock::duration> BoardLine::Remaining() const
{
    if (!lineDeadline_) {
        return std::nullopt;
    }
    return std::max(Clock::duration::zero(), *lineDeadline_ - Clock::now());
}

void BoardLine::Run()
{
    auto lastEnd = Clock::now();
    for (std::size_t number = 1; number <= options_.boards; ++number) {
        BoardResult result;
        if (!pty_->IsOpen()) {
            result.reason = EndReason::LineFailed;
        } else {
            const auto ready = number == 1 ? lastEnd : lastEnd + options_.nextBoardAfter;
            switch (IdleUntil(ready, false)) {
            case Idle::Stopped: result.reason = EndReason::Stopped; break;
            case Idle::TimedOut: result.reason = EndReason::TimedOut; break;
            default: result = Serve(number); break;
            }
        }
        lastEnd = Clock::now();
        result.board = number;
        const EndReason reason = result.reason;
        const bool more =
            number < options_.boards && (reason == EndReason::EndCommand || reason == EndReason::HostClosed ||
                                         reason == EndReason::Vanished);
        // The next board's device is in place by the time this board shows as ended;
        // one that cannot be opened fails the next board.
        if (more && !pty_->IsOpen()) {
            Replug();
        }
        Note("board " + std::to_string(number) + " ended: " + Describe(reason));
        Finish(std::move(result), more);
        if (!more) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

BoardResult BoardLine::Serve(std::size_t number)
{
    const auto own = options_.boardOptions.find(number);
    Options options = own != options_.boardOptions.end() ? own->second : options_.base;
    options.logPath = options_.base.logPath;
    options.sessionLimit.reset();
    if (const auto left = Remaining()) {
        options.sessionLimit = std::chrono::ceil<std::chrono::milliseconds>(*left);
    }
    if (options_.unplugBetween && !link_.Present()) {
        MakeLink();
    }
    Note("board " + std::to_string(number) + " on the line");

    BoardResult result;
    // A host that came and went as the board was being put on the line.
    if (HostGone(true)) {
        result.reason = EndReason::HostClosed;
    } else {
        result = Session(options);
    }
    if (result.reason == EndReason::EndCommand) {
        // The host finishes its run (final line pulse, closing the port) on a line
        // that is still up.
        IdleUntil(Clock::now() + HostCloseLimit, true);
    } else if (result.reason == EndReason::HostClosed && result.stats.ends > 0) {
        // The end command was taken and the host closed before the board had
        // finished it, or left it unanswered under the no-end-reply fault.
        result.reason = EndReason::EndCommand;
    }
    // A host that still holds the device now is the ended board's host.
    staleUpTo_ = lastBegun_;
    pty_->DropPendingForHost();
    if (options_.unplugBetween) {
        RemoveLink();
    }
    return result;
}

BoardResult BoardLine::Session(const Options& options)
{
    BoardResult result;
    std::optional<Simulator> sim;
    try {
        sim.emplace(options, *pty_, HostPresence{watch_.Fd(), [this] { return HostGone(true); }});
    } catch (const std::exception& e) {
        Note(std::string("board cannot start: ") + e.what());
        result.reason = EndReason::LineFailed;
        return result;
    }
    // The simulator follows the host's runs on its own thread while it serves.
    sim->Start();
    while (!sim->WaitForEnd(Tick)) {
        if (stopping_) {
            sim->Stop();
        }
    }
    sim->Stop();
    result.reason = sim->Reason();
    result.image = sim->Image();
    result.stats = sim->Stats();
    result.log = sim->Log();
    result.elapsed = sim->Elapsed();
    return result;
}

BoardLine::Idle BoardLine::IdleUntil(Clock::time_point until, bool untilHostGone)
{
    for (;;) {
        if (stopping_) {
            return Idle::Stopped;
        }
        if (HostGone(untilHostGone)) {
            return Idle::HostGone;
        }
        const auto now = Clock::now();
        if (lineDeadline_ && now >= *lineDeadline_) {
            return Idle::TimedOut;
        }
        if (now >= until) {
            return Idle::Came;
        }
        auto limit = until;
        if (lineDeadline_) {
            limit = std::min(limit, *lineDeadline_);
        }
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {watch_.Fd(), POLLIN, 0}, {pty_->Master(), POLLIN, 0}};
        const nfds_t count = pty_->IsOpen() ? 3 : 2;
        if (::poll(fds, count, PollMillis(limit - now)) <= 0 || count < 3 || !(fds[2].revents & POLLIN)) {
            continue;
        }
        // Bytes counted before the host's news is looked at came before any close
        // it tells of, and before `until` if counted by then; later ones are the
        // next host's or the next board's.
        const std::size_t waiting = pty_->PendingFromHost();
        const auto counted = Clock::now();
        if (HostGone(untilHostGone)) {
            return Idle::HostGone;
        }
        if (counted < until) {
            Drop(waiting);
        }
    }
}

bool BoardLine::HostGone(bool boardOnLine)
{
    for (const HostRunChange& change : watch_.Take()) {
        changes_.push_back(change);
    }
    while (!changes_.empty()) {
        const HostRunChange change = changes_.front();
        changes_.pop_front();
        if (!change.ended) {
            lastBegun_ = change.run;
        } else if (boardOnLine && change.run > staleUpTo_) {
            return true;
        }
    }
    return false;
}

void BoardLine::Drop(std::size_t count)
{
    std::uint8_t sink[256];
    while (count > 0) {
        const ssize_t got = ::read(pty_->Master(), sink, std::min(count, sizeof sink));
        if (got <= 0) {
            return;
        }
        count -= static_cast<std::size_t>(got);
    }
}

bool BoardLine::Replug()
{
    try {
        auto line = std::make_unique<Pty>();
        watch_.Watch(line->SlavePath());
        pty_ = std::move(line);
    } catch (const std::system_error& e) {
        Note(std::string("no new line: ") + e.what());
        return false;
    }
    // What was left of the dropped line's host runs is no board's now.
    changes_.clear();
    {
        std::lock_guard lock(mutex_);
        slavePath_ = pty_->SlavePath();
    }
    Note("new line " + pty_->SlavePath());
    if (!options_.unplugBetween && !options_.link.empty()) {
        MakeLink();
    }
    return true;
}

void BoardLine::MakeLink()
{
    const bool made = link_.Make(pty_->SlavePath());
    if (!made) {
        Note(link_.Problem());
    }
    std::lock_guard lock(mutex_);
    linkPresent_ = made;
}

void BoardLine::RemoveLink()
{
    link_.Remove();
    std::lock_guard lock(mutex_);
    linkPresent_ = false;
}

void BoardLine::Finish(BoardResult result, bool more)
{
    if (options_.onBoardEnd) {
        options_.onBoardEnd(result);
    }
    {
        std::lock_guard lock(mutex_);
        if (more) {
            current_ = result.board + 1;
        }
        results_.push_back(std::move(result));
    }
    changed_.notify_all();
}

}  // namespace bootsim
