// The one serial port of the process over the operating system's serial devices, one
// declaration for every platform: serial/posix/ and serial/win32/ each implement it.
// A network port name (rfc2217://, socket://), given or mapped, opens a NetworkPort instead.
#pragma once

#include "serial/Port.h"
#include "serial/PortNames.h"

#include <memory>

namespace serial {

// The operating system's serial calls as the platform declares them
// (serial/posix/SystemCalls.h, serial/win32/SystemCalls.h); tests substitute their own.
class SystemCalls;
class NetworkPort;
// The calls of the running system; lives for the process.
SystemCalls& SystemSerialCalls();

// Windows timeout rules on every platform; exclusive access; every call synchronous.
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
    bool DeviceGone() const override;
    void SetOpeningWait(std::function<bool()> keepWaiting) override;
    bool OpeningGivenUp() const override;

    // A device is held: opened, even when a later opening step failed.
    bool HoldsPort() const;

private:
    class Impl;  // the platform's device handle, limits and failure record
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<NetworkPort> network_;
    PortMap portMap_;
    bool overNetwork_ = false;  // the last OpenCom named a network port
};

}  // namespace serial
