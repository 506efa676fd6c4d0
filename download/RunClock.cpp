// The system's monotonic clock for the download run.
#include "download/RunClock.h"

#include <thread>

namespace download {
namespace {

class SteadyRunClock final : public RunClock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepUntil(TimePoint until) override { std::this_thread::sleep_until(until); }
};

}  // namespace

RunClock& SystemRunClock()
{
    static SteadyRunClock clock;
    return clock;
}

}  // namespace download
