// The trace's buffer, clock and header line, and the end of the trace at the first
// write the stream refuses.
#include "cli/trace/TraceLog.h"

#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"

#include <cerrno>
#include <charconv>
#include <cstring>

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
    if (started_ || failed_)
        return;
    started_ = true;
    buffer_ += "# " + ProgramName() + " trace of ";
    buffer_ += PrintableName(port);
    buffer_ += ": one event a line, microseconds since the port's opening\n";
}

void TraceLog::Write(Clock::time_point at, std::string_view event, std::string_view detail)
{
    if (failed_)
        return;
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
    if (failed_)
        return;
    // The stream keeps the system's error in errno only until the next call.
    errno = 0;
    if (!buffer_.empty() && out_) {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
    if (out_)
        out_.flush();
    if (!out_)
        Fail(errno);
}

void TraceLog::Fail(int error)
{
    failed_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    if (onFailure_) {
        const FailureHandler handler = std::move(onFailure_);
        onFailure_ = nullptr;
        handler(error != 0 ? std::strerror(error) : "the stream took no more text");
    }
}

}  // namespace cli
