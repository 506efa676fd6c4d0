// The one serial port of the process over the operating system's serial devices.
// Windows timeout rules on termios and poll(); exclusive access; every call synchronous.
#pragma once

#include "serial/Deadline.h"
#include "serial/OpenFailureDetail.h"
#include "serial/Platform.h"
#include "serial/Port.h"
#include "serial/PortNames.h"
#include "serial/Timeouts.h"

#include <utility>

namespace serial {

// The device that OpenCom stored; an invalid descriptor counts as no port.
struct ComHandle {
    static constexpr int kNoPort = -1;
    int fd = kNoPort;
    bool HoldsPort() const { return fd >= 0; }
};

class ComPort final : public Port {
public:
    explicit ComPort(Platform& platform = SystemPlatform());
    ~ComPort() override;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // The [Ports] entries that OpenCom applies to a port name before opening it.
    void SetPortMap(PortMap map) { portMap_ = std::move(map); }

    // The opening steps alone; the caller runs the event pump and shows the message.
    // A port still held from an earlier OpenCom is closed first.
    OpenResult OpenCom(const std::string& name) override;
    void CloseCom() override;
    void SelectTimeouts(const CommTimeouts& profile) override;
    bool PurgeCom() override;
    void WriteCom(std::span<const std::uint8_t> bytes) override;
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override;
    void SetDTR() override;
    void ClearDTR() override;
    void SetRTS() override;
    void ClearRTS() override;
    std::string OpenFailureDetail() const override;

    bool HoldsPort() const { return comHandle_.HoldsPort(); }

private:
    // The device descriptor with exclusive access, or ComHandle::kNoPort.
    int OpenExclusive(const std::string& device);
    OpenResult Fail(OpenResult result, int error);
    // Sleeps until the deadline without looking at the device.
    void WaitOut(const Deadline& deadline);

    Platform& platform_;
    PortMap portMap_;
    ComHandle comHandle_;
    CommTimeouts timeouts_ = LinkTimeouts;
    OpenFailure failure_;
};

}  // namespace serial
