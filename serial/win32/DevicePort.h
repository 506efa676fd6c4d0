// The port over a Windows COM port: the handle and the record of the last failed
// opening. Made by MakeDevicePort (serial/PortKinds.h).
#pragma once

#include "serial/Port.h"
#include "serial/win32/SystemCalls.h"

#include <cstdint>
#include <span>
#include <string>

namespace serial {

// What CreateFileA returned, the invalid handle value included; that value and the
// null handle count as no port.
struct ComHandle {
    void* handle = nullptr;
    bool HoldsPort() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// Windows timeout rules, kept by the driver; exclusive access; every call synchronous.
// Windows opens the port names themselves; the [Ports] section serves Linux only.
class DevicePort final : public Port {
public:
    explicit DevicePort(SystemCalls& api) : api_(api) {}
    ~DevicePort() override { CloseCom(); }
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;

    OpenResult OpenCom(const std::string& name) override;
    void CloseCom() override;
    void SelectTimeouts(const CommTimeouts& profile) override;
    bool PurgeCom() override;
    void WriteCom(std::span<const std::uint8_t> bytes) override;
    std::size_t ReadCom(std::span<std::uint8_t> buffer) override;
    void SetDTR() override { Escape(SETDTR); }
    void ClearDTR() override { Escape(CLRDTR); }
    void SetRTS() override { Escape(SETRTS); }
    void ClearRTS() override { Escape(CLRRTS); }
    std::string OpenFailureDetail() const override;
    bool HoldsPort() const override { return comHandle_.HoldsPort(); }
    // The driver ends reads of a removed device by its limits; nothing tells it apart.
    bool DeviceGone() const override { return false; }

private:
    OpenResult Fail(OpenResult result);
    void Escape(std::uint32_t function);

    SystemCalls& api_;
    ComHandle comHandle_;
    OpenResult failure_ = OpenResult::Opened;
    std::string failedDevice_;
    std::uint32_t failedError_ = 0;  // GetLastError of the failing call
};

}  // namespace serial
