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
    const serial::OpenResult result = port_.OpenCom(name);
    if (result == serial::OpenResult::Opened)
        return true;
    host_.ShowMessage(OpenFailureMessage(result));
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
