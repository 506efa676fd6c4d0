// A production line on the simulated target: boards served one after another on
// one device, each with an empty flash, fresh counters and its own faults.
#pragma once

#include "tools/bootsim/DeviceLink.h"
#include "tools/bootsim/FlashImage.h"
#include "tools/bootsim/HostWatch.h"
#include "tools/bootsim/Options.h"
#include "tools/bootsim/Pty.h"
#include "tools/bootsim/Simulator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bootsim {

struct BoardResult {
    std::size_t board = 0;  // from 1
    // EndCommand, HostClosed (the host's run failed and it closed the device),
    // Vanished, TimedOut, Stopped or LineFailed.
    EndReason reason = EndReason::Running;
    FlashImage image;  // what this board received
    Counters stats;
    std::vector<std::string> log;             // the board's own log lines
    std::chrono::duration<double> elapsed{};  // from the board's start to its session's end
};

struct BoardLineOptions {
    // Timing and faults for every board. Its sessionLimit and logPath are the
    // line's: the whole line ends after that long, and one log holds every board.
    // Value-initialised, not `{}`: GCC 12 at -O3 otherwise takes its logPath for
    // uninitialised where a later member of a braced BoardLineOptions{...} throws.
    Options base = Options();
    std::size_t boards = 1;  // boards served, then the line ends
    // The operator's swap: after a board ends, the search is answered again only
    // after this long.
    std::chrono::milliseconds nextBoardAfter{0};
    std::string link{};  // symlink made to the device (empty: none)
    // Removes the link when a board ends (after the host closed) and makes it again
    // when the next board is ready: an adapter that comes with the board. Needs a link.
    bool unplugBetween = false;
    // Options of board N (from 1) where they differ from base: the per-board
    // faults. Their sessionLimit and logPath are not used.
    std::map<std::size_t, Options> boardOptions{};
    // Called on the line's thread as each board ends, before the board shows in
    // Boards() and before the next board answers: outputs of a board are then
    // in place by the time the host can start on the next.
    std::function<void(const BoardResult&)> onBoardEnd{};
};

// A board ends with the host's end command, once the host has closed the device
// too (at most 3 s); or, when the host's run failed, with the host's closing of
// the device after it had it open while the board was on the line. Bytes the
// host sends with no board on the line are dropped. A board that vanishes hangs
// its line up: the next board is served on a new pseudo-terminal, and the link,
// if any, points there.
class BoardLine {
public:
    // Opens the pseudo-terminal (throws std::system_error), the log file and the
    // link (std::runtime_error); std::invalid_argument for unplugBetween without a
    // link. Nothing is answered before Start().
    explicit BoardLine(BoardLineOptions options);
    ~BoardLine();  // Stop()
    BoardLine(const BoardLine&) = delete;
    BoardLine& operator=(const BoardLine&) = delete;

    // The device the host opens; a new one once a board has vanished.
    std::string SlavePath() const;

    void Start();
    // Ends the line: the board being served or awaited ends Stopped unless it had
    // ended, and no further board is served.
    void Stop();
    // True once every board has ended, or the line was stopped or ran out of time.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // True once `count` boards have ended; false at once when the line ended with fewer.
    bool WaitForBoards(std::size_t count, std::chrono::milliseconds timeout);
    // The boards that have ended, in order. A board awaited when the line stopped
    // or ran out of time is among them, with nothing received.
    std::vector<BoardResult> Boards() const;
    // The board being served or awaited now, from 1; after the line's end, the last.
    std::size_t CurrentBoard() const;
    bool LinkPresent() const;

private:
    using Clock = std::chrono::steady_clock;
    enum class Idle {
        Came,
        HostGone,
        Stopped,
        TimedOut
    };

    void Run();
    // Serves board `number` until it ends, and takes it off the line; its result
    // but for the board's number.
    BoardResult Serve(std::size_t number);
    // The board's simulator from its start to the end of its session.
    BoardResult Session(const Options& options);
    // Waits with no board answering until `until`, dropping what the host sends
    // meanwhile. With `untilHostGone` it returns early once a host run that
    // counts ends, leaving what the host sent after that on the line.
    Idle IdleUntil(Clock::time_point until, bool untilHostGone);
    // Takes the host's run changes in order. With a board on the line: true at the
    // first end of a run that counts, leaving the changes after it for later.
    // Between boards an end only passes: there was no board for that host. While a
    // board serves, only its simulator's thread asks.
    bool HostGone(bool boardOnLine);
    // Reads and drops `count` bytes the host sent.
    void Drop(std::size_t count);
    // The line dropped with a board that vanished: a new pseudo-terminal, watched
    // and linked. False when it cannot be opened.
    bool Replug();
    void MakeLink();
    void RemoveLink();
    // Publishes an ended board; with `more`, the next board is the current one.
    void Finish(BoardResult result, bool more);
    void Note(const std::string& line);
    std::optional<Clock::duration> Remaining() const;

    const BoardLineOptions options_;
    std::unique_ptr<Pty> pty_;
    HostWatch watch_;
    DeviceLink link_;
    std::ofstream log_;
    int wake_[2] = {-1, -1};  // Stop() writes a byte to wake the line's thread
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BoardResult> results_;
    std::string slavePath_;
    std::size_t current_ = 1;
    bool linkPresent_ = false;
    bool started_ = false;
    bool ended_ = false;

    // The line's thread only, or a serving board's simulator while the line's
    // thread waits for its end.
    std::optional<Clock::time_point> lineDeadline_;
    std::deque<HostRunChange> changes_;
    std::size_t lastBegun_ = 0;  // the latest host run seen to begin
    // Runs up to this one began before the last board ended; their end is the
    // ended board's, never the next board's.
    std::size_t staleUpTo_ = 0;
};

}  // namespace bootsim
