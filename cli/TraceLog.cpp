// The trace's buffer, clock and header line.
#include "cli/TraceLog.h"

#include <charconv>

namespace cli {

TraceLog::TraceLog(std::ostream& out) : out_(out)
{
    buffer_.reserve(FlushSize + 1024);
}

TraceLog::~TraceLog()
{
    Flush();
}

void TraceLog::Start(Clock::time_point at, std::string_view port)
{
    origin_ = at;
    if (started_)
        return;
    started_ = true;
    buffer_ += "# downloader-cli trace of ";
    buffer_ += port;
    buffer_ += ": one event a line, microseconds since the port's opening\n";
}

void TraceLog::Write(Clock::time_point at, std::string_view event, std::string_view detail)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at - origin_).count();
    char number[24];
    const auto [end, error] = std::to_chars(number, number + sizeof number, micros < 0 ? 0 : micros);
    static_cast<void>(error);
    buffer_.append(number, end);
    buffer_ += ' ';
    buffer_ += event;
    if (!detail.empty()) {
        buffer_ += ' ';
        buffer_ += detail;
    }
    buffer_ += '\n';
    if (buffer_.size() >= FlushSize)
        Flush();
}

void TraceLog::Flush()
{
    if (!buffer_.empty()) {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
    out_.flush();
}

}  // namespace cli
