// The wire trace of one port: one line per event, each starting with its time in
// microseconds since the port's opening, buffered and written out in large pieces.
// A write the stream refuses (a full disk, a file size limit) ends the trace: the
// failure is told once and the download goes on without it.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

class TraceLog {
public:
    using Clock = std::chrono::steady_clock;
    // Called once, with the system's reason ("No space left on device"), when the
    // stream refuses the trace's text.
    using FailureHandler = std::function<void(const std::string& reason)>;

    // Lines go to `out`, which must outlive the log.
    explicit TraceLog(std::ostream& out);
    ~TraceLog();  // Flush()
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    void OnFailure(FailureHandler handler) { onFailure_ = std::move(handler); }
    // The stream refused a write; nothing is buffered or written any more.
    bool Failed() const { return failed_; }

    // The port is being opened at `at`: times count from here on. The first opening
    // also writes the header line, with the port's name as PrintableName gives it.
    void Start(Clock::time_point at, std::string_view port);
    // "<microseconds> <event>[ <detail>]"; a detail holds no line break.
    void Write(Clock::time_point at, std::string_view event, std::string_view detail = {});
    // Hands the buffered lines to the stream and flushes it; a failure ends the trace.
    void Flush();

private:
    // Past this much buffered text the lines go out, so that a long search that
    // never closes the port still keeps memory flat.
    static constexpr std::size_t FlushSize = 64 * 1024;

    void Fail(int error);

    std::ostream& out_;
    std::string buffer_;
    Clock::time_point origin_ = Clock::now();
    bool started_ = false;
    bool failed_ = false;
    FailureHandler onFailure_;
};

}  // namespace cli
