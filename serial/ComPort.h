// The port a program holds across its runs and opens by name at each: a COM name, a
// device or a network port name. Each OpenCom takes the port that serves the name
// (serial/PortKinds.h); every other operation goes to that port.
#pragma once

#include "serial/Port.h"
#include "serial/PortKinds.h"
#include "serial/PortNames.h"

#include <functional>
#include <memory>

namespace serial {

class ComPort final : public Port {
public:
    explicit ComPort(SystemCalls& calls = SystemSerialCalls());
    ~ComPort() override;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // The [Ports] entries that OpenCom applies to a port name before opening it on
    // Linux; Windows opens the port names themselves. An entry whose value is a network
    // port name applies on both.
    void SetPortMap(PortMap map);

    // The opening steps alone; the caller runs the event pump and shows the message.
    // A port still held from an earlier OpenCom is closed first.
    OpenResult OpenCom(const std::string& name) override;
    void CloseCom() override { port_->CloseCom(); }
    void SelectTimeouts(const CommTimeouts& profile) override { port_->SelectTimeouts(profile); }
    bool PurgeCom() override { return port_->PurgeCom(); }
    void WriteCom(std::span<const std::uint8_t> bytes) override { port_->WriteCom(bytes); }
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override { return port_->ReadCom(buffer); }
    void SetDTR() override { port_->SetDTR(); }
    void ClearDTR() override { port_->ClearDTR(); }
    void SetRTS() override { port_->SetRTS(); }
    void ClearRTS() override { port_->ClearRTS(); }
    std::string OpenFailureDetail() const override { return port_->OpenFailureDetail(); }
    bool DeviceGone() const override { return port_->DeviceGone(); }
    void SetOpeningWait(std::function<bool()> keepWaiting) override;
    bool OpeningGivenUp() const override { return port_->OpeningGivenUp(); }
    bool HoldsPort() const override { return port_->HoldsPort(); }

private:
    SystemCalls& calls_;
    PortMap portMap_;
    std::function<bool()> openingWait_;
    // The port of the last name opened; before the first, a device port holding nothing.
    std::unique_ptr<Port> port_;
};

}  // namespace serial
