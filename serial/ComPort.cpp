// serial::ComPort's operations, each forwarded to the platform's Impl (the build puts
// serial/posix/ or serial/win32/ first on this file's include path), or to the network
// port when the name, given or mapped, is a network port name: the one place that chooses.
#include "ComPortImpl.h"

#include "serial/network/NetworkName.h"
#include "serial/network/NetworkPort.h"

#include <memory>
#include <utility>

namespace serial {

ComPort::ComPort(SystemCalls& calls) : impl_(std::make_unique<Impl>(calls)), network_(std::make_unique<NetworkPort>()) {}

ComPort::~ComPort()
{
    impl_->CloseCom();
    network_->CloseCom();
}

void ComPort::SetPortMap(PortMap map)
{
    portMap_ = map;
    impl_->SetPortMap(std::move(map));
}

OpenResult ComPort::OpenCom(const std::string& name)
{
    const std::string mapped = portMap_.Maps(name) ? portMap_.DevicePath(name) : name;
    impl_->CloseCom();
    network_->CloseCom();
    overNetwork_ = IsNetworkPortName(mapped);
    return overNetwork_ ? network_->OpenCom(mapped) : impl_->OpenCom(name);
}

void ComPort::CloseCom()
{
    impl_->CloseCom();
    network_->CloseCom();
}

void ComPort::SelectTimeouts(const CommTimeouts& profile)
{
    overNetwork_ ? network_->SelectTimeouts(profile) : impl_->SelectTimeouts(profile);
}

bool ComPort::PurgeCom() { return overNetwork_ ? network_->PurgeCom() : impl_->PurgeCom(); }

void ComPort::WriteCom(std::span<const std::uint8_t> bytes)
{
    overNetwork_ ? network_->WriteCom(bytes) : impl_->WriteCom(bytes);
}

std::size_t ComPort::ReadCom(std::span<std::uint8_t> buffer)
{
    return overNetwork_ ? network_->ReadCom(buffer) : impl_->ReadCom(buffer);
}

void ComPort::SetDTR() { overNetwork_ ? network_->SetDTR() : impl_->SetDTR(); }
void ComPort::ClearDTR() { overNetwork_ ? network_->ClearDTR() : impl_->ClearDTR(); }
void ComPort::SetRTS() { overNetwork_ ? network_->SetRTS() : impl_->SetRTS(); }
void ComPort::ClearRTS() { overNetwork_ ? network_->ClearRTS() : impl_->ClearRTS(); }

std::string ComPort::OpenFailureDetail() const
{
    return overNetwork_ ? network_->OpenFailureDetail() : impl_->OpenFailureDetail();
}

void ComPort::SetOpeningWait(std::function<bool()> keepWaiting) { network_->SetOpeningWait(std::move(keepWaiting)); }

bool ComPort::OpeningGivenUp() const { return overNetwork_ && network_->OpeningGivenUp(); }

bool ComPort::DeviceGone() const { return overNetwork_ ? network_->DeviceGone() : impl_->DeviceGone(); }

bool ComPort::HoldsPort() const { return overNetwork_ ? network_->HoldsPort() : impl_->HoldsPort(); }

}  // namespace serial
