// The engine's construction and the opening and closing of the port for a run.
// Opening reports its own failure in the information window.
#include "download/Engine.h"

#include "download/Messages.h"

namespace download {

Engine::Engine(Host& host, serial::Port& port, RunFlags& flags, RunClock& clock)
    : host_(host), port_(port), flags_(flags), clock_(clock)
{
}

bool Engine::OpenCom(const std::string& name)
{
    host_.PumpEvents();
    openingCancelled_ = false;
    if (const std::string refusal = host_.PortRefusal(name); !refusal.empty()) {
        host_.ShowMessage(OpenFailureMessage(serial::OpenResult::OpenFailed));
        host_.ShowDiagnostic(refusal);
        return false;
    }
    // A port that waits on a network server keeps the window's events handled, and a
    // cancel that comes meanwhile ends that wait. One left from before the opening
    // stays for the run to clear as ever, and so does not end the wait.
    const bool cancelBefore = flags_.CancelRequested;
    flags_.CancelRequested = false;
    port_.SetOpeningWait([this] {
        host_.PumpEvents();
        return !flags_.CancelRequested;
    });
    const serial::OpenResult result = port_.OpenCom(name);
    port_.SetOpeningWait({});
    flags_.CancelRequested = flags_.CancelRequested || cancelBefore;
    if (result == serial::OpenResult::Opened)
        return true;
    if (port_.OpeningGivenUp()) {
        openingCancelled_ = true;
        host_.ShowMessage(WriteCancelledMessage);
        host_.SetProgress(0);
    } else {
        host_.ShowMessage(OpenFailureMessage(result));
    }
    const std::string detail = port_.OpenFailureDetail();
    if (!detail.empty())
        host_.ShowDiagnostic(detail);
    return false;
}

void Engine::CloseCom()
{
    port_.CloseCom();
}

}  // namespace download
