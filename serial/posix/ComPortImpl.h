// The Linux side of serial::ComPort: the descriptor, its limits and the record of
// the last failed opening; serial/ComPort.cpp forwards every operation to it.
#pragma once

#include "serial/ComPort.h"
#include "serial/Deadline.h"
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

class ComPort::Impl {
public:
    explicit Impl(SystemCalls& platform) : platform_(platform) {}

    void SetPortMap(PortMap map) { portMap_ = std::move(map); }
    OpenResult OpenCom(const std::string& name);
    void CloseCom();
    void SelectTimeouts(const CommTimeouts& profile);
    bool PurgeCom();
    void WriteCom(std::span<const std::uint8_t> bytes);
    std::size_t ReadCom(std::span<std::uint8_t> buffer);
    void SetDTR();
    void ClearDTR();
    void SetRTS();
    void ClearRTS();
    std::string OpenFailureDetail() const;
    bool HoldsPort() const { return comHandle_.HoldsPort(); }
    bool DeviceGone() const { return deviceGone_; }

private:
    // The device descriptor with exclusive access, or ComHandle::NoPort.
    int OpenExclusive(const std::string& device);
    OpenResult Fail(OpenResult result, int error);
    // Sleeps until the deadline without looking at the device.
    void WaitOut(const Deadline& deadline);

    SystemCalls& platform_;
    PortMap portMap_;
    ComHandle comHandle_;
    CommTimeouts timeouts_ = LinkTimeouts;
    OpenFailure failure_;
    std::optional<termios> savedSettings_;  // the device's line settings when it was opened
    bool deviceGone_ = false;
};

}  // namespace serial
