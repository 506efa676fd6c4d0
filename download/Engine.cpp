// Work in progress: the run's steps arrive here as the engine is built.
#include "download/Engine.h"

namespace download {

Engine::Engine(Host& host, serial::Port& port, RunFlags& flags)
    : host_(host), port_(port), flags_(flags)
{
}

RunOutcome Engine::Programing(const std::string&)
{
    return RunOutcome::NotStarted;
}

bool Engine::Communication(std::uint8_t, const std::string&)
{
    return false;
}

bool Engine::OpenCom(const std::string&)
{
    return false;
}

void Engine::CloseCom()
{
    port_.CloseCom();
}

}  // namespace download
