// The one serial port of the process over the Windows serial communications calls.
// The Windows build finds this declaration of serial::ComPort in place of the Linux one.
#pragma once

#include "serial/Port.h"
#include "serial/PortNames.h"
#include "serial/Timeouts.h"

#include <cstdint>
#include <string>

namespace serial {

class CommApi;

// The calls of the running system; lives for the process.
CommApi& SystemCommApi();

// What CreateFileA returned, the invalid handle value included; that value and the
// null handle count as no port.
struct ComHandle {
    void* handle = nullptr;
    bool HoldsPort() const;
};

class ComPort final : public Port {
public:
    explicit ComPort(CommApi& api = SystemCommApi());
    ~ComPort() override;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Windows opens the port names themselves; the [Ports] section serves Linux only.
    void SetPortMap(const PortMap&) {}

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
    OpenResult Fail(OpenResult result);
    void Escape(std::uint32_t function);

    CommApi& api_;
    ComHandle comHandle_;
    OpenResult failure_ = OpenResult::Opened;
    std::string failedDevice_;
    std::uint32_t failedError_ = 0;  // GetLastError of the failing call
};

}  // namespace serial
