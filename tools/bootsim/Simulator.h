// The simulated PIC bootloader: answers the host over a pseudo-terminal on its own
// thread, keeps the flash image it was sent, a log line per command and counters.
#pragma once

#include "tools/bootsim/FlashImage.h"
#include "tools/bootsim/Options.h"
#include "tools/bootsim/Pty.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace bootsim {

enum class EndReason {
    Running,     // the session goes on
    EndCommand,  // the host sent CmdEnd
    Vanished,    // the vanish fault closed the line
    Stopped,     // Stop() was called
    TimedOut,    // Options::sessionLimit passed
    LineFailed,  // the pseudo-terminal failed
    HostClosed,  // on a line of boards, the host closed the device
};

// The reason in a few words, as outputs and logs give it.
const char* Describe(EndReason reason);

// The bytes of the session as they crossed the line, each direction in order.
struct WireBytes {
    std::vector<std::uint8_t> received;  // from the host
    std::vector<std::uint8_t> sent;      // to the host, noise and surplus included
};

// How a line of boards tells a board's simulator that the board's host has gone:
// `fd` is readable when there is news of the host, and `left` then says whether
// it has closed the device. Asked before any byte that came after the news is
// taken, so that a next host, however quick, never talks to this board.
struct HostPresence {
    int fd = -1;
    std::function<bool()> left;
};

struct Counters {
    std::size_t searches = 0;       // CmdSearch bytes received
    std::size_t packets = 0;        // write packets received, truncated ones included
    std::size_t words = 0;          // words stored by good packets
    std::size_t errors = 0;         // write packets refused
    std::size_t ends = 0;           // CmdEnd bytes taken once the bootloader runs
    std::size_t strayReceived = 0;  // bytes that were no command
    std::size_t noiseSent = 0;      // stray bytes sent by the noise fault
};

class Simulator {
public:
    // Opens the pseudo-terminal (throws std::system_error when it cannot) and the log
    // file (throws std::runtime_error). Nothing is answered before Start().
    explicit Simulator(Options options = {});
    // Serves `line`, which the caller owns and keeps open after this simulator is
    // gone, so that the next board on a line of boards is served on the same
    // device. The log file is appended to, each board's lines after the last's.
    // The session ends (EndReason::HostClosed) when `presence` tells the host left.
    Simulator(Options options, Pty& line, HostPresence presence = {});
    ~Simulator();  // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The device path the host opens.
    const std::string& SlavePath() const { return pty_.SlavePath(); }

    void Start();
    // Ends the session (EndReason::Stopped unless it had ended) and joins the thread.
    void Stop();
    // True once the session has ended, within the time given.
    bool WaitForEnd(std::chrono::milliseconds timeout);

    // After the session has ended (and Stop()): keeps the line up until the host
    // has closed the device, as a target that stays connected does, at most
    // `timeout`. False when the host still holds it.
    bool WaitHostClosed(std::chrono::milliseconds timeout);

    EndReason Reason() const;
    FlashImage Image() const;
    std::vector<std::string> Log() const;
    Counters Stats() const;
    // Empty unless Options::keepWire.
    WireBytes Wire() const;
    // From Start() to the end of the session, or until now while it runs.
    std::chrono::duration<double> Elapsed() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Incoming {
        std::uint8_t byte;
        Clock::time_point due;  // when the byte has fully arrived on the wire
    };
    enum class Fetch {
        Byte,
        Quiet,
        Ended
    };

    void Open(std::ios::openmode logMode);
    void Run();
    Fetch NextByte(Clock::time_point deadline, std::uint8_t& byte);
    bool WaitIo(Clock::time_point until);
    bool Pause(Clock::duration length);  // false when the session ended meanwhile
    bool WriteNow(std::span<const std::uint8_t> bytes);
    void Send(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> surplus,
              Clock::time_point from);
    bool TargetDelay(Clock::duration length);  // the target's own time before it answers
    void Answer(const std::vector<std::uint8_t>& reply, std::string line);
    bool WaitHostTook();
    bool HostIsSending();
    void AfterReply();

    void OnSearch();
    void OnWrite();
    void OnEnd();
    // Checks a whole write packet and stores its words when it is good; `why` is
    // empty then, else it says why the packet was refused.
    void JudgeWrite(const std::vector<std::uint8_t>& packet, std::vector<std::uint8_t>& reply,
                    std::string& why);
    void FlushStray();

    void Note(std::string line);
    void Finish(EndReason reason);
    bool HostLeft();
    bool Ending() const;

    const Options options_;
    std::unique_ptr<Pty> ownLine_;  // none when the line is the caller's
    Pty& pty_;
    const HostPresence presence_;
    int wake_[2] = {-1, -1};  // Stop() writes a byte to wake the loop
    std::thread thread_;
    std::ofstream logFile_;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    EndReason reason_ = EndReason::Running;
    FlashImage image_;
    Counters counters_;
    std::vector<std::string> log_;
    WireBytes wire_;
    Clock::time_point startedAt_{};
    Clock::time_point endedAt_{};
    bool started_ = false;

    // Loop thread only.
    std::deque<Incoming> input_;
    Clock::time_point wireFreeAt_{};  // the last received byte's arrival
    Clock::time_point sendFreeAt_{};  // the last sent byte's arrival
    // When the target may start its answer on the wire: the end of the last byte it
    // took, moved on by its own delays. Kept apart from the loop's waking, which
    // comes a little late and would otherwise slow every exchange down.
    Clock::time_point answerFrom_{};
    std::optional<Clock::time_point> sessionDeadline_;
    bool running_ = false;  // the bootloader has answered a search
    std::size_t writeCount_ = 0;
    std::size_t strayRun_ = 0;
};

}  // namespace bootsim
