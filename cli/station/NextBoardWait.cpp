// The wait for the next board: standard input and the device looked at in turns,
// one poll interval each, until one of them gives the go or the station must end.
#include "cli/station/NextBoardWait.h"

namespace cli {

NextBoard WaitForNextBoard(const NextBoardRequest& request)
{
    using Clock = std::chrono::steady_clock;
    using State = serial::PortPresence::State;

    std::optional<Clock::time_point> goneSince;
    // The end of the grace a returned device that is refused gets; never until then (a
    // time point rather than an optional, which GCC 12 at -Os takes for unset once set).
    constexpr Clock::time_point NoGrace = Clock::time_point::max();
    Clock::time_point graceEnd = NoGrace;
    for (;;) {
        if (request.interrupted && request.interrupted())
            return NextBoard::Interrupted;
        const serial::PortPresence presence = request.probe();
        const Clock::time_point now = Clock::now();
        if (presence.state == State::Absent) {
            graceEnd = NoGrace;
            if (!goneSince) {
                goneSince = now;
                if (request.gone)
                    request.gone(presence.device);
            } else if (request.comeBackLimit && request.comeBackLimit->count() > 0 &&
                       now - *goneSince >= *request.comeBackLimit) {
                return NextBoard::PortLost;
            }
        } else if (goneSince) {
            if (presence.state == State::Refused && graceEnd == NoGrace)
                graceEnd = now + request.timing.grace;
            if (presence.state == State::Ready || now >= graceEnd) {
                if (request.back)
                    request.back(presence.device);
                return NextBoard::Ready;
            }
        }
        // The look at standard input is also the pause between two looks at the device.
        switch (request.input(request.timing.poll)) {
        case platform::InputEvent::Ended: return NextBoard::InputEnded;
        case platform::InputEvent::Line:
            if (!goneSince)
                return NextBoard::Ready;
            break;
        case platform::InputEvent::None: break;
        }
    }
}

}  // namespace cli
