// The simulated bootloader's loop: takes bytes as they arrive, frames and checks
// each command by its own length, answers it and applies the configured faults.
#include "tools/bootsim/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

namespace bootsim {

namespace {

// Stray bytes of the noise and extra-bytes faults. They hold reply codes in the
// wrong order, so a host that takes them as an answer fails.
constexpr std::uint8_t NoiseBytes[] = {0x55, RepOK, RepWrite};
constexpr std::uint8_t ExtraBytes[] = {RepOK, RepWrite, 0x00};

// A run of stray bytes is logged once the line has been quiet for this long.
constexpr std::chrono::milliseconds StrayQuiet{20};
// Under the no-end-reply fault the line stays up this long after CmdEnd: past the
// host's 1100 ms limit, so the host sees a time-out and not a hang-up.
constexpr std::chrono::milliseconds NoEndReplyLinger{1500};
// Bytes written to the line show in the host's read buffer a moment later; if
// they never show within this grace, the host took them at once.
constexpr std::chrono::milliseconds ArrivalGrace{50};
// A host that leaves an answer unread this long has given up on it.
constexpr std::chrono::milliseconds HostTakeLimit{2000};
constexpr std::chrono::microseconds TakePoll{200};

std::string Hex(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return "none";
    }
    std::string text;
    char buffer[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%s%02X", text.empty() ? "" : " ", b);
        text += buffer;
    }
    return text;
}

std::string Format(const char* format, auto... values)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

timespec ToTimespec(std::chrono::nanoseconds wait)
{
    wait = std::clamp(wait, std::chrono::nanoseconds{0},
                      std::chrono::nanoseconds{std::chrono::milliseconds{200}});
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
    return ts;
}

}  // namespace

const char* Describe(EndReason reason)
{
    switch (reason) {
    case EndReason::Running: return "running";
    case EndReason::EndCommand: return "end command";
    case EndReason::Vanished: return "vanished";
    case EndReason::Stopped: return "stopped";
    case EndReason::TimedOut: return "timed out";
    case EndReason::LineFailed: return "line failed";
    case EndReason::HostClosed: return "host closed the device";
    }
    return "unknown";
}

Simulator::Simulator(Options options)
    : options_(std::move(options)), ownLine_(std::make_unique<Pty>()), pty_(*ownLine_)
{
    Open(std::ios::trunc);
}

Simulator::Simulator(Options options, Pty& line, HostPresence presence)
    : options_(std::move(options)), pty_(line), presence_(std::move(presence))
{
    Open(std::ios::app);
}

void Simulator::Open(std::ios::openmode logMode)
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    if (!options_.logPath.empty()) {
        logFile_.open(options_.logPath, std::ios::out | logMode);
        if (!logFile_) {
            ::close(wake_[0]);
            ::close(wake_[1]);
            throw std::runtime_error("cannot write the log file " + options_.logPath);
        }
    }
}

Simulator::~Simulator()
{
    Stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Simulator::Start()
{
    std::lock_guard lock(mutex_);
    if (started_) {
        return;
    }
    started_ = true;
    startedAt_ = Clock::now();
    if (options_.sessionLimit) {
        sessionDeadline_ = startedAt_ + *options_.sessionLimit;
    }
    thread_ = std::thread([this] {
        // A paced line keeps byte times of about half a millisecond; the system's
        // default 50 us of timer slack on each wait would show as a slower line.
        if (options_.paced) {
            ::prctl(PR_SET_TIMERSLACK, 1UL);
        }
        Run();
    });
}

void Simulator::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (reason_ == EndReason::Running) {
            reason_ = EndReason::Stopped;
            endedAt_ = Clock::now();
        }
    }
    ended_.notify_all();
    const std::uint8_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &one, 1);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Simulator::WaitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return reason_ != EndReason::Running; });
}

bool Simulator::WaitHostClosed(std::chrono::milliseconds timeout)
{
    Stop();
    return pty_.WaitHostClosed(timeout);
}

EndReason Simulator::Reason() const
{
    std::lock_guard lock(mutex_);
    return reason_;
}

FlashImage Simulator::Image() const
{
    std::lock_guard lock(mutex_);
    return image_;
}

std::vector<std::string> Simulator::Log() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

Counters Simulator::Stats() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

WireBytes Simulator::Wire() const
{
    std::lock_guard lock(mutex_);
    return wire_;
}

std::chrono::duration<double> Simulator::Elapsed() const
{
    std::lock_guard lock(mutex_);
    if (!started_) {
        return {};
    }
    auto end = reason_ == EndReason::Running ? Clock::now() : endedAt_;
    return end - startedAt_;
}

void Simulator::Note(std::string line)
{
    std::lock_guard lock(mutex_);
    if (logFile_.is_open()) {
        logFile_ << line << '\n' << std::flush;
    }
    log_.push_back(std::move(line));
}

void Simulator::Finish(EndReason reason)
{
    {
        std::lock_guard lock(mutex_);
        if (reason_ == EndReason::Running) {
            reason_ = reason;
            endedAt_ = Clock::now();
        }
    }
    ended_.notify_all();
}

bool Simulator::Ending() const
{
    std::lock_guard lock(mutex_);
    return reason_ != EndReason::Running;
}

bool Simulator::Pause(Clock::duration length)
{
    const auto until = Clock::now() + length;
    while (Clock::now() < until) {
        if (!WaitIo(until)) {
            return false;
        }
    }
    return !Ending();
}

// True when the line of boards says the host has closed the device; the session
// has then ended.
bool Simulator::HostLeft()
{
    if (presence_.fd < 0) {
        return false;
    }
    pollfd fd{presence_.fd, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0 || !presence_.left()) {
        return false;
    }
    Note("host closed the device");
    Finish(EndReason::HostClosed);
    return true;
}

// Waits for input or the wake-up until `until`, and queues whatever arrived with
// the time it has fully crossed the wire. False when the session has ended.
bool Simulator::WaitIo(Clock::time_point until)
{
    for (;;) {
        if (Ending()) {
            return false;
        }
        auto now = Clock::now();
        if (sessionDeadline_ && now >= *sessionDeadline_) {
            Note("timed out");
            Finish(EndReason::TimedOut);
            return false;
        }
        if (now >= until) {
            return true;
        }
        auto limit = until;
        if (sessionDeadline_) {
            limit = std::min(limit, *sessionDeadline_);
        }
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {pty_.Master(), POLLIN, 0}, {presence_.fd, POLLIN, 0}};
        const nfds_t count = !pty_.IsOpen() ? 1 : presence_.fd >= 0 ? 3 : 2;
        timespec ts = ToTimespec(limit - now);
        int ready = ppoll(fds, count, &ts, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            Finish(EndReason::LineFailed);
            return false;
        }
        if (count >= 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::uint8_t buffer[256];
            std::size_t take = sizeof buffer;
            if (presence_.fd >= 0) {
                // Only bytes that were there before the host is known to be still
                // here are this board's: a next host may follow at once.
                take = std::clamp<std::size_t>(pty_.PendingFromHost(), 1, take);
                if (HostLeft()) {
                    return false;
                }
            }
            ssize_t got = ::read(pty_.Master(), buffer, take);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                Finish(EndReason::LineFailed);
                return false;
            }
            if (options_.keepWire) {
                std::lock_guard lock(mutex_);
                wire_.received.insert(wire_.received.end(), buffer, buffer + got);
            }
            const auto arrived = Clock::now();
            for (ssize_t i = 0; i < got; ++i) {
                auto due = arrived;
                if (options_.paced) {
                    due = std::max(arrived, wireFreeAt_) + ByteTime;
                    wireFreeAt_ = due;
                }
                input_.push_back({buffer[i], due});
            }
            return true;
        }
        if (count == 3 && (fds[2].revents & POLLIN) && HostLeft()) {
            return false;
        }
    }
}

Simulator::Fetch Simulator::NextByte(Clock::time_point deadline, std::uint8_t& byte)
{
    for (;;) {
        auto now = Clock::now();
        if (!input_.empty() && input_.front().due <= now) {
            byte = input_.front().byte;
            answerFrom_ = input_.front().due;
            input_.pop_front();
            return Fetch::Byte;
        }
        if (now >= deadline) {
            answerFrom_ = deadline;
            return Fetch::Quiet;
        }
        auto until = deadline;
        if (!input_.empty()) {
            until = std::min(until, input_.front().due);
        }
        if (!WaitIo(until)) {
            return Fetch::Ended;
        }
    }
}

bool Simulator::HostIsSending()
{
    if (!input_.empty()) {
        return true;
    }
    pollfd fd{pty_.Master(), POLLIN, 0};
    return pty_.IsOpen() && ::poll(&fd, 1, 0) > 0;
}

// True once the host has read (or purged) everything sent so far.
bool Simulator::WaitHostTook()
{
    const auto start = Clock::now();
    bool seen = false;
    for (;;) {
        if (pty_.PendingForHost() > 0) {
            seen = true;
        } else if (seen || HostIsSending() || Clock::now() - start >= ArrivalGrace) {
            return true;
        }
        if (Clock::now() - start >= HostTakeLimit) {
            return false;
        }
        if (!Pause(TakePoll)) {
            return false;
        }
    }
}

bool Simulator::WriteNow(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t put = ::write(pty_.Master(), data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            Finish(EndReason::LineFailed);
            return false;
        }
        if (options_.keepWire) {
            std::lock_guard lock(mutex_);
            wire_.sent.insert(wire_.sent.end(), data, data + put);
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool Simulator::TargetDelay(Clock::duration length)
{
    answerFrom_ += length;
    return Pause(answerFrom_ - Clock::now());
}

void Simulator::Send(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> surplus,
                     Clock::time_point from)
{
    if (!pty_.IsOpen() || bytes.empty()) {
        return;
    }
    if (!options_.paced) {
        std::vector<std::uint8_t> all(bytes.begin(), bytes.end());
        all.insert(all.end(), surplus.begin(), surplus.end());
        WriteNow(all);
        return;
    }
    // The bytes go out back to back, as a UART sends them, and reach the host in one
    // write when the last one has left the wire. Written one at a time, a simulator
    // held up between two of them (a loaded machine does that for 100 ms and more)
    // would leave a gap past the host's 50 ms, which the line never has. The time is
    // kept absolute so that waking late does not slow the line down. The surplus
    // rides on the last byte.
    const auto at = std::max(from, sendFreeAt_) + ByteTime * static_cast<long>(bytes.size());
    if (!Pause(at - Clock::now())) {
        return;
    }
    std::vector<std::uint8_t> chunk(bytes.begin(), bytes.end());
    chunk.insert(chunk.end(), surplus.begin(), surplus.end());
    if (WriteNow(chunk)) {
        sendFreeAt_ = at;
    }
}

// Sends an answer and logs it. The extra-bytes fault's surplus goes out in the
// same write as the answer's last byte, even on a paced line, so that it is in
// the host's buffer before the purge that follows the host's read: the fault
// checks that purge, not a race with bytes still trickling in.
void Simulator::Answer(const std::vector<std::uint8_t>& reply, std::string line)
{
    std::span<const std::uint8_t> surplus;
    if (options_.extraBytes) {
        line += Format(" (+%zu extra bytes)", std::size(ExtraBytes));
        surplus = ExtraBytes;
    }
    Note(std::move(line));
    Send(reply, surplus, answerFrom_);
}

// Noise goes out only between exchanges: once the host has taken the answer and
// then stayed quiet for the noise pause. A host that is already sending its next
// command is waiting for an answer, and noise then would be taken as that answer.
void Simulator::AfterReply()
{
    if (!options_.noise || !WaitHostTook()) {
        return;
    }
    const auto quietUntil = Clock::now() + options_.noisePause;
    while (Clock::now() < quietUntil) {
        if (HostIsSending() || !WaitIo(quietUntil)) {
            return;
        }
    }
    std::size_t sent = 0;
    for (std::uint8_t b : NoiseBytes) {
        if (HostIsSending() || Ending()) {
            break;
        }
        Send(std::span<const std::uint8_t>(&b, 1), {}, Clock::now());
        ++sent;
    }
    Note(Format("sent noise %zu bytes", sent));
    std::lock_guard lock(mutex_);
    counters_.noiseSent += sent;
}

void Simulator::FlushStray()
{
    if (strayRun_ == 0) {
        return;
    }
    Note(Format("noise %zu bytes", strayRun_));
    strayRun_ = 0;
}

void Simulator::Run()
{
    for (;;) {
        const auto deadline = strayRun_ > 0 ? Clock::now() + StrayQuiet : Clock::time_point::max();
        std::uint8_t byte = 0;
        const Fetch fetch = NextByte(deadline, byte);
        if (fetch == Fetch::Ended) {
            break;
        }
        if (fetch == Fetch::Quiet) {
            FlushStray();
            continue;
        }
        if (byte == CmdSearch) {
            FlushStray();
            OnSearch();
        } else if (running_ && byte == CmdWrite) {
            FlushStray();
            OnWrite();
        } else if (running_ && byte == CmdEnd) {
            FlushStray();
            OnEnd();
        } else {
            // Bytes that are no command pass unnoticed but for the log; so does
            // every byte but CmdSearch before the bootloader has started, while
            // the target still runs its own program.
            ++strayRun_;
            std::lock_guard lock(mutex_);
            ++counters_.strayReceived;
        }
        if (Ending()) {
            break;
        }
    }
    FlushStray();
}

void Simulator::OnSearch()
{
    std::size_t searches = 0;
    {
        std::lock_guard lock(mutex_);
        searches = ++counters_.searches;
    }
    if (searches == options_.vanishAfterSearches) {
        Note(Format("vanished at search %zu", searches));
        pty_.Close();
        Finish(EndReason::Vanished);
        return;
    }
    if (options_.silent) {
        Note("search -> none (silent)");
        return;
    }
    if (!running_) {
        const bool reset = Elapsed() >= options_.answerAfter && searches > options_.answerAfterSearches;
        if (!reset) {
            Note("search -> none (before reset)");
            return;
        }
        // A target that answers the search wrongly never takes commands either,
        // so a host that goes on regardless gets no answers.
        running_ = !options_.wrongSearchByte;
    }
    const std::vector<std::uint8_t> reply{options_.wrongSearchByte ? RepSearchWrong : RepSearch};
    std::string line = "search -> " + Hex(reply);
    if (options_.wrongSearchByte) {
        line += " (fault: wrong search byte)";
    }
    Answer(reply, std::move(line));
    AfterReply();
}

void Simulator::JudgeWrite(const std::vector<std::uint8_t>& p, std::vector<std::uint8_t>& reply,
                           std::string& why)
{
    const std::size_t address = static_cast<std::size_t>(p[1]) << 8 | p[2];
    const std::size_t count = p[3];
    const std::size_t words = count / 2;
    reply = {RepWrite, RepRefused};

    if (count > MaxDataBytes) {
        why = Format("byte count %zu above %zu", count, MaxDataBytes);
        return;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 2 * words; ++i) {
        sum = static_cast<std::uint8_t>(sum + p[WriteHeaderBytes + i]);
    }
    if (sum != p[4]) {
        why = Format("bad checksum: data sum 0x%02X, packet says 0x%02X", sum, p[4]);
        return;
    }
    if (address >= FlashWords || words > FlashWords - address) {
        why = Format("words 0x%04zX to 0x%04zX reach past 0x%04zX", address,
                     address + words - (words > 0 ? 1 : 0), FlashWords - 1);
        return;
    }
    std::vector<std::uint16_t> values(words);
    for (std::size_t i = 0; i < words; ++i) {
        values[i] =
            static_cast<std::uint16_t>(p[WriteHeaderBytes + 2 * i] << 8 | p[WriteHeaderBytes + 2 * i + 1]);
        if (values[i] > MaxWordValue) {
            why = Format("word 0x%04X at 0x%04zX has more than 14 bits", values[i], address + i);
            return;
        }
    }
    std::lock_guard lock(mutex_);
    image_.Store(address, values);
    counters_.words += words;
    reply = {RepWrite, RepOK};
}

void Simulator::OnWrite()
{
    std::vector<std::uint8_t> packet{CmdWrite};
    std::size_t expected = WriteHeaderBytes;
    while (packet.size() < expected) {
        std::uint8_t byte = 0;
        const Fetch fetch = NextByte(Clock::now() + options_.packetGap, byte);
        if (fetch == Fetch::Ended) {
            return;
        }
        if (fetch == Fetch::Quiet) {
            break;
        }
        packet.push_back(byte);
        if (packet.size() == 4) {
            expected = WriteHeaderBytes + byte;
        }
    }

    std::size_t number = ++writeCount_;
    std::vector<std::uint8_t> reply;
    std::string why;
    std::string line;
    const std::size_t got = packet.size();
    line = got >= 4
               ? Format("write 0x%04X %u bytes", packet[1] << 8 | packet[2], static_cast<unsigned>(packet[3]))
               : std::string("write");
    if (got < expected) {
        reply = {RepWrite, RepRefused};
        why = got >= 4 ? Format("truncated after %zu of %zu bytes", got, expected)
                       : Format("truncated after %zu bytes", got);
    } else {
        JudgeWrite(packet, reply, why);
    }
    const bool good = why.empty();
    {
        std::lock_guard lock(mutex_);
        ++counters_.packets;
        if (!good) {
            ++counters_.errors;
        }
    }

    if (good && options_.flashTimePerWord.count() > 0) {
        const auto words = static_cast<long>(packet[3] / 2);
        if (!TargetDelay(options_.flashTimePerWord * words)) {
            return;
        }
    }
    auto fault = [&why](const char* name) {
        why += (why.empty() ? "fault: " : ", fault: ") + std::string(name);
    };
    if (number == options_.wrongReplyTo) {
        reply = {RepOK, RepWrite};
        fault("wrong reply");
    } else if (number == options_.shortReplyTo) {
        reply = {RepWrite};
        fault("short reply");
    } else if (number == options_.lateReplyTo) {
        if (!TargetDelay(options_.lateReplyDelay)) {
            return;
        }
        fault("late reply");
    }

    line += " -> " + Hex(reply);
    if (!why.empty()) {
        line += " (" + why + ")";
    }
    Answer(reply, std::move(line));

    if (number == options_.vanishAfter) {
        WaitHostTook();
        Note(Format("vanished after packet %zu", number));
        pty_.Close();
        Finish(EndReason::Vanished);
        return;
    }
    AfterReply();
}

void Simulator::OnEnd()
{
    {
        std::lock_guard lock(mutex_);
        ++counters_.ends;
    }
    if (options_.noEndReply) {
        Note("end -> none (fault: no end reply)");
        Pause(NoEndReplyLinger);
        Finish(EndReason::EndCommand);
        return;
    }
    const std::vector<std::uint8_t> reply{RepOK};
    Answer(reply, "end -> " + Hex(reply));
    // The session's end may close the line; the host must have its answer first.
    WaitHostTook();
    Finish(EndReason::EndCommand);
}

}  // namespace bootsim
