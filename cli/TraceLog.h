// The wire trace of one port: one line per event, each starting with its time in
// microseconds since the port's opening, buffered and written out in large pieces.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

namespace cli {

class TraceLog {
public:
    using Clock = std::chrono::steady_clock;

    // Lines go to `out`, which must outlive the log.
    explicit TraceLog(std::ostream& out);
    ~TraceLog();  // Flush()
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // The port is being opened at `at`: times count from here on. The first opening
    // also writes the header line.
    void Start(Clock::time_point at, std::string_view port);
    // "<microseconds> <event>[ <detail>]"; a detail holds no line break.
    void Write(Clock::time_point at, std::string_view event, std::string_view detail = {});
    // Hands the buffered lines to the stream and flushes it.
    void Flush();

private:
    // Past this much buffered text the lines go out, so that a long search that
    // never closes the port still keeps memory flat.
    static constexpr std::size_t FlushSize = 64 * 1024;

    std::ostream& out_;
    std::string buffer_;
    Clock::time_point origin_ = Clock::now();
    bool started_ = false;
};

}  // namespace cli
