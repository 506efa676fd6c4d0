// The trace lines of the port operations. A read is stamped when it starts and
// tells its limit, how long it took and the bytes it received.
#include "cli/trace/TracingPort.h"

#include "cli/common/PrintableText.h"

#include <chrono>
#include <string_view>

namespace cli {
namespace {

using Clock = TraceLog::Clock;

std::string_view OpenResultText(serial::OpenResult result)
{
    switch (result) {
    case serial::OpenResult::Opened: return "opened";
    case serial::OpenResult::OpenFailed: return "open failed";
    case serial::OpenResult::ReadParametersFailed: return "read parameters failed";
    case serial::OpenResult::WriteParametersFailed: return "write parameters failed";
    case serial::OpenResult::TimeoutsFailed: return "timeouts failed";
    case serial::OpenResult::PurgeFailed: return "purge failed";
    }
    return "unknown";
}

bool SameReadLimits(const serial::CommTimeouts& a, const serial::CommTimeouts& b)
{
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant;
}

void AppendNumber(std::string& text, long long value)
{
    text += std::to_string(value);
}

void AppendHex(std::string& text, std::span<const std::uint8_t> bytes)
{
    constexpr char Digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0xF];
    }
}

// "gap 50 ms" / "gap none": the interval that ends a read after a byte.
void AppendGap(std::string& text, const serial::CommTimeouts& profile)
{
    if (profile.ReadIntervalTimeout.count() == 0) {
        text += "gap none";
        return;
    }
    text += "gap ";
    AppendNumber(text, profile.ReadIntervalTimeout.count());
    text += " ms";
}

}  // namespace

void TracingPort::Line(std::string_view event, std::string_view detail)
{
    log_.Write(Clock::now(), event, detail);
}

serial::OpenResult TracingPort::OpenCom(const std::string& name)
{
    const Clock::time_point at = Clock::now();
    log_.Start(at, name);
    const serial::OpenResult result = port_.OpenCom(name);
    if (result == serial::OpenResult::Opened)
        profile_ = serial::LinkTimeouts;
    text_ = PrintableName(name);
    text_ += ": ";
    text_ += OpenResultText(result);
    log_.Write(at, "open", text_);
    return result;
}

void TracingPort::CloseCom()
{
    port_.CloseCom();
    Line("close", {});
    log_.Flush();
}

void TracingPort::SelectTimeouts(const serial::CommTimeouts& profile)
{
    text_ = SameReadLimits(profile, serial::LinkTimeouts)     ? "link: "
            : SameReadLimits(profile, serial::SearchTimeouts) ? "search: "
                                                              : "other: ";
    AppendGap(text_, profile);
    text_ += ", limit ";
    AppendNumber(text_, profile.ReadTotalTimeoutMultiplier.count());
    text_ += " ms x n + ";
    AppendNumber(text_, profile.ReadTotalTimeoutConstant.count());
    text_ += " ms";
    Line("timeouts", text_);
    // Only the read limits change; the write limits stay as they were.
    profile_.ReadIntervalTimeout = profile.ReadIntervalTimeout;
    profile_.ReadTotalTimeoutMultiplier = profile.ReadTotalTimeoutMultiplier;
    profile_.ReadTotalTimeoutConstant = profile.ReadTotalTimeoutConstant;
    port_.SelectTimeouts(profile);
}

bool TracingPort::PurgeCom()
{
    const Clock::time_point at = Clock::now();
    const bool done = port_.PurgeCom();
    log_.Write(at, "purge", done ? "ok" : "failed");
    return done;
}

void TracingPort::WriteCom(std::span<const std::uint8_t> bytes)
{
    text_.clear();
    AppendNumber(text_, static_cast<long long>(bytes.size()));
    text_ += ':';
    if (!bytes.empty())
        text_ += ' ';
    AppendHex(text_, bytes);
    Line("write", text_);
    port_.WriteCom(bytes);
}

std::size_t TracingPort::ReadCom(std::span<std::uint8_t> buffer)
{
    const Clock::time_point start = Clock::now();
    const std::size_t received = port_.ReadCom(buffer);
    const Clock::time_point end = Clock::now();

    const long long n = static_cast<long long>(buffer.size());
    const long long multiplier = profile_.ReadTotalTimeoutMultiplier.count();
    const long long constant = profile_.ReadTotalTimeoutConstant.count();
    text_.clear();
    AppendNumber(text_, n);
    if (multiplier == 0 && constant == 0) {
        text_ += ", limit none";
    } else {
        text_ += ", limit ";
        AppendNumber(text_, multiplier * n + constant);
        text_ += " ms (";
        AppendNumber(text_, multiplier);
        text_ += " x ";
        AppendNumber(text_, n);
        text_ += " + ";
        AppendNumber(text_, constant);
        text_ += ')';
    }
    text_ += ", ";
    AppendGap(text_, profile_);
    text_ += ": got ";
    AppendNumber(text_, static_cast<long long>(received));
    text_ += " in ";
    AppendNumber(text_, std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
    text_ += " us";
    if (received > 0) {
        text_ += ": ";
        AppendHex(text_, buffer.first(received));
    }
    log_.Write(start, "read", text_);
    return received;
}

}  // namespace cli
