// serial::ComPort's operations, each forwarded to the platform's Impl: the build puts
// serial/posix/ or serial/win32/ first on this file's include path.
#include "ComPortImpl.h"

#include <memory>
#include <utility>

namespace serial {

ComPort::ComPort(SystemCalls& calls) : impl_(std::make_unique<Impl>(calls)) {}

ComPort::~ComPort() { impl_->CloseCom(); }

void ComPort::SetPortMap(PortMap map) { impl_->SetPortMap(std::move(map)); }
OpenResult ComPort::OpenCom(const std::string& name) { return impl_->OpenCom(name); }
void ComPort::CloseCom() { impl_->CloseCom(); }
void ComPort::SelectTimeouts(const CommTimeouts& profile) { impl_->SelectTimeouts(profile); }
bool ComPort::PurgeCom() { return impl_->PurgeCom(); }
void ComPort::WriteCom(std::span<const std::uint8_t> bytes) { impl_->WriteCom(bytes); }
std::size_t ComPort::ReadCom(std::span<std::uint8_t> buffer) { return impl_->ReadCom(buffer); }
void ComPort::SetDTR() { impl_->SetDTR(); }
void ComPort::ClearDTR() { impl_->ClearDTR(); }
void ComPort::SetRTS() { impl_->SetRTS(); }
void ComPort::ClearRTS() { impl_->ClearRTS(); }
std::string ComPort::OpenFailureDetail() const { return impl_->OpenFailureDetail(); }
bool ComPort::DeviceGone() const { return impl_->DeviceGone(); }
bool ComPort::HoldsPort() const { return impl_->HoldsPort(); }

}  // namespace serial
