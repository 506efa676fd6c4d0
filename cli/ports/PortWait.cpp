// The wait for a port: a look every poll interval until the device is there and
// open to this user, the limit passes or an interrupt comes.
#include "cli/ports/PortWait.h"

#include "cli/common/PrintableText.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace cli {

PortWaitEnd WaitForPort(const PortWaitRequest& request)
{
    using Clock = std::chrono::steady_clock;
    using State = serial::PortPresence::State;

    serial::PortPresence presence = request.probe();
    // A refusal seen at once is no new node: the run's open reports it.
    if (presence.state != State::Absent)
        return presence.state == State::Ready ? PortWaitEnd::Ready : PortWaitEnd::Refused;
    if (request.waiting)
        request.waiting(presence.device);

    std::optional<Clock::time_point> deadline;
    if (request.limit.count() > 0)
        deadline = Clock::now() + request.limit;
    std::optional<Clock::time_point> graceEnd;  // set once the device has appeared
    for (;;) {
        if (request.interrupted && request.interrupted())
            return PortWaitEnd::Interrupted;
        const Clock::time_point now = Clock::now();
        const std::optional<Clock::time_point> end =
            graceEnd ? std::optional(deadline ? std::min(*deadline, *graceEnd) : *graceEnd) : deadline;
        if (end && now >= *end)
            return graceEnd ? PortWaitEnd::Refused : PortWaitEnd::TimedOut;
        std::this_thread::sleep_for(end ? std::min<Clock::duration>(request.timing.poll, *end - now)
                                        : Clock::duration(request.timing.poll));
        presence = request.probe();
        if (presence.state == State::Ready)
            return PortWaitEnd::Ready;
        if (presence.state == State::Refused && !graceEnd)
            graceEnd = Clock::now() + request.timing.grace;
    }
}

PortWaitResult WaitForPortOfRun(const std::string& portName, const serial::PortMap& map,
                                std::chrono::seconds limit, bool quiet,
                                const std::function<bool()>& interrupted, std::ostream& status)
{
    const serial::PortDiscovery discovery;
    PortWaitResult result;
    result.device = discovery.Probe(portName, map).device;
    result.end = WaitForPort(PortWaitRequest{
        .probe = [&] { return discovery.Probe(portName, map); },
        .limit = limit,
        .interrupted = interrupted,
        .waiting =
            [&](const std::string& device) {
                if (!quiet)
                    status << "Waiting for " << PrintableName(device) << " ...\n" << std::flush;
            },
    });
    return result;
}

}  // namespace cli
