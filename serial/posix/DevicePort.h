// The port over a Linux serial device: the descriptor, its limits and the record of
// the last failed opening. Made by MakeDevicePort (serial/PortKinds.h).
#pragma once

#include "serial/Deadline.h"
#include "serial/Port.h"
#include "serial/PortNames.h"
#include "serial/Timeouts.h"
#include "serial/posix/OpenFailureDetail.h"
#include "serial/posix/SystemCalls.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace serial {

// The device that OpenCom stored; an invalid descriptor counts as no port.
struct ComHandle {
    static constexpr int NoPort = -1;
    int fd = NoPort;
    bool HoldsPort() const { return fd >= 0; }
};

// Windows timeout rules; exclusive access; every call synchronous. OpenCom applies the
// [Ports] entries to the name.
class DevicePort final : public Port {
public:
    DevicePort(SystemCalls& platform, PortMap map) : platform_(platform), portMap_(std::move(map)) {}
    ~DevicePort() override { CloseCom(); }
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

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
    bool HoldsPort() const override { return comHandle_.HoldsPort(); }
    bool DeviceGone() const override { return deviceGone_; }

private:
    // The device descriptor with exclusive access, or ComHandle::NoPort.
    int OpenExclusive(const std::string& device);
    OpenResult Fail(OpenResult result, int error);
    // Sleeps until the deadline without looking at the device.
    void WaitOut(const Deadline& deadline);
    // What the device holds now, without waiting, into `rest`.
    std::size_t TakeWaiting(std::span<std::uint8_t> rest);

    SystemCalls& platform_;
    PortMap portMap_;
    ComHandle comHandle_;
    CommTimeouts timeouts_ = LinkTimeouts;
    OpenFailure failure_;
    std::optional<termios> savedSettings_;  // the device's line settings when it was opened
    bool deviceGone_ = false;
};

}  // namespace serial
