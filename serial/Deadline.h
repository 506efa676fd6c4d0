// A point on the monotonic clock that a read or a write must not pass.
// Every wait of the port is measured against one, so limits hold across retries.
#pragma once

#include <algorithm>
#include <chrono>

namespace serial {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    Deadline(Clock::time_point start, Clock::duration limit) : end_(start + limit) {}

    Clock::duration Remaining(Clock::time_point now) const
    {
        return std::max(Clock::duration::zero(), end_ - now);
    }
    bool Passed(Clock::time_point now) const { return now >= end_; }
    Deadline Earlier(const Deadline& other) const { return end_ <= other.end_ ? *this : other; }

private:
    Clock::time_point end_;
};

}  // namespace serial
