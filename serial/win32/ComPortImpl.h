// The Windows side of serial::ComPort: the handle and the record of the last
// failed opening; serial/ComPort.cpp forwards every operation to it.
#pragma once

#include "serial/ComPort.h"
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

class ComPort::Impl {
public:
    explicit Impl(SystemCalls& api) : api_(api) {}

    // Windows opens the port names themselves; the [Ports] section serves Linux only.
    void SetPortMap(PortMap) {}
    OpenResult OpenCom(const std::string& name);
    void CloseCom();
    void SelectTimeouts(const CommTimeouts& profile);
    bool PurgeCom();
    void WriteCom(std::span<const std::uint8_t> bytes);
    std::size_t ReadCom(std::span<std::uint8_t> buffer);
    void SetDTR() { Escape(SETDTR); }
    void ClearDTR() { Escape(CLRDTR); }
    void SetRTS() { Escape(SETRTS); }
    void ClearRTS() { Escape(CLRRTS); }
    std::string OpenFailureDetail() const;
    bool HoldsPort() const { return comHandle_.HoldsPort(); }
    // The driver ends reads of a removed device by its limits; nothing tells it apart.
    bool DeviceGone() const { return false; }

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
