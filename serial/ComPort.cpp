// serial::ComPort: the choice of port at each opening, and the wait it passes on.
#include "serial/ComPort.h"

#include <utility>

namespace serial {

ComPort::ComPort(SystemCalls& calls) : calls_(calls), port_(MakeDevicePort(calls, portMap_))
{
}

ComPort::~ComPort() = default;

void ComPort::SetPortMap(PortMap map)
{
    portMap_ = std::move(map);
}

OpenResult ComPort::OpenCom(const std::string& name)
{
    port_->CloseCom();
    ChosenPort chosen = PortFor(name, portMap_, calls_);
    port_ = std::move(chosen.port);
    port_->SetOpeningWait(openingWait_);
    return port_->OpenCom(chosen.name);
}

void ComPort::SetOpeningWait(std::function<bool()> keepWaiting)
{
    openingWait_ = std::move(keepWaiting);
    port_->SetOpeningWait(openingWait_);
}

}  // namespace serial
