// The time a download run reads and waits on: the search limit and the pause that
// keeps each search attempt as long as its read limit. Tests give the run their own.
#pragma once

#include <chrono>

namespace download {

class RunClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RunClock() = default;
    virtual TimePoint Now() = 0;
    // Returns at `until` or at once when it has passed.
    virtual void SleepUntil(TimePoint until) = 0;
};

// The monotonic clock of the system and a plain sleep on it.
RunClock& SystemRunClock();

}  // namespace download
