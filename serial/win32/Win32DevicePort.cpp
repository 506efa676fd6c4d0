// The port operations over CreateFileA, the Comm* calls, ReadFile and WriteFile,
// all synchronous: the driver itself enforces the read and write limits.
#include "serial/win32/DevicePort.h"

#include "serial/PortKinds.h"
#include "serial/Timeouts.h"
#include "serial/win32/CommState.h"
#include "serial/win32/DeviceName.h"
#include "serial/win32/SystemCalls.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace serial {
namespace {

// Aborts pending reads and writes and empties both driver buffers; OpenCom uses it as its last
// step and PurgeCom uses it on demand.
constexpr DWORD PurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(PurgeAll == 0x0F);

HANDLE Handle(const ComHandle& com)
{
    return static_cast<HANDLE>(com.handle);
}

DWORD Count(std::size_t size)
{
    // Clamps the length to what one ReadFile or WriteFile call accepts, so a buffer over MAXDWORD
    // bytes is served only up to MAXDWORD per call.
    return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
}

}  // namespace

// Takes the last error right after the failing call, before any later call can overwrite it;
// OpenFailureDetail reports both the step and the error.
OpenResult DevicePort::Fail(OpenResult result)
{
    failure_ = result;
    failedError_ = api_.GetLastError();
    return result;
}

OpenResult DevicePort::OpenCom(const std::string& name)
{
    // Closing first and then clearing the failure fields means the failure state always describes
    // this attempt only.
    CloseCom();
    failure_ = OpenResult::Opened;
    failedError_ = 0;
    // The device name is kept before opening so that a failure message can name it.
    failedDevice_ = CreateFileName(name);

    comHandle_.handle = api_.CreateFileA(failedDevice_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!comHandle_.HoldsPort())
        return Fail(OpenResult::OpenFailed);
    const HANDLE handle = Handle(comHandle_);

    DCB read{};
    // GetCommState needs DCBlength filled in before the call.
    read.DCBlength = sizeof read;
    if (!api_.GetCommState(handle, &read))
        return Fail(OpenResult::ReadParametersFailed);

    // The new link settings are built from the state just read rather than from zeros.
    DCB settings = LinkCommState(read);
    if (!api_.SetCommState(handle, &settings))
        return Fail(OpenResult::WriteParametersFailed);

    COMMTIMEOUTS link = ToCommTimeouts(LinkTimeouts);
    if (!api_.SetCommTimeouts(handle, &link))
        return Fail(OpenResult::TimeoutsFailed);

    // Anything left in the buffers before this open is thrown away, so the first read sees only
    // new data.
    if (!api_.PurgeComm(handle, PurgeAll))
        return Fail(OpenResult::PurgeFailed);
    return OpenResult::Opened;
}

void DevicePort::CloseCom()
{
    if (!comHandle_.HoldsPort())
        return;
    const HANDLE handle = Handle(comHandle_);
    // The handle is cleared before closing, so HoldsPort is false afterwards whatever CloseHandle
    // returns, and a second CloseCom does nothing.
    comHandle_.handle = nullptr;
    api_.CloseHandle(handle);
}

void DevicePort::SelectTimeouts(const CommTimeouts& profile)
{
    if (!comHandle_.HoldsPort())
        return;
    const HANDLE handle = Handle(comHandle_);
    COMMTIMEOUTS inForce{};
    // Starting from the timeouts in force means WithReadLimits changes only the fields it sets and
    // keeps the rest as they were.
    api_.GetCommTimeouts(handle, &inForce);
    COMMTIMEOUTS changed = WithReadLimits(inForce, profile);
    api_.SetCommTimeouts(handle, &changed);
}

bool DevicePort::PurgeCom()
{
    if (!comHandle_.HoldsPort())
        return false;
    return api_.PurgeComm(Handle(comHandle_), PurgeAll) != FALSE;
}

void DevicePort::WriteCom(std::span<const std::uint8_t> bytes)
{
    // Writes nothing when no port is held or when there are no bytes to send.
    if (!comHandle_.HoldsPort() || bytes.empty())
        return;
    DWORD written = 0;
    api_.WriteFile(Handle(comHandle_), bytes.data(), Count(bytes.size()), &written, nullptr);
}

std::size_t DevicePort::ReadCom(std::span<std::uint8_t> buffer)
{
    if (!comHandle_.HoldsPort() || buffer.empty())
        return 0;
    DWORD received = 0;
    const DWORD asked = Count(buffer.size());
    if (!api_.ReadFile(Handle(comHandle_), buffer.data(), asked, &received, nullptr))
        return 0;
    // Gives 0 when the read fails; the min keeps the result within the buffer even if the driver
    // reports more than was asked.
    return std::min(received, asked);
}

void DevicePort::Escape(std::uint32_t function)
{
    if (comHandle_.HoldsPort())
        api_.EscapeCommFunction(Handle(comHandle_), function);
}

std::string DevicePort::OpenFailureDetail() const
{
    const char* what = nullptr;
    switch (failure_) {
    // A successful last open has no detail to report.
    case OpenResult::Opened: return {};
    case OpenResult::OpenFailed:
        // For example, an OpenFailed with ERROR_ACCESS_DENIED gives "<device>": another program
        // holds the port (Windows error 5).
        what = failedError_ == ERROR_FILE_NOT_FOUND || failedError_ == ERROR_PATH_NOT_FOUND ? "no such port"
               : failedError_ == ERROR_ACCESS_DENIED ? "another program holds the port"
                                                     : "the port would not open";
        break;
    case OpenResult::ReadParametersFailed: what = "its line settings could not be read"; break;
    case OpenResult::WriteParametersFailed: what = "it refused 19200 baud, 8N1, no flow control"; break;
    case OpenResult::TimeoutsFailed: what = "its timeouts could not be set"; break;
    case OpenResult::PurgeFailed: what = "its buffers could not be cleared"; break;
    }
    return "\"" + failedDevice_ + "\": " + what + " (Windows error " + std::to_string(failedError_) + ")";
}

// Windows opens the port names themselves: the [Ports] entries serve Linux only.
std::unique_ptr<Port> MakeDevicePort(SystemCalls& calls, const PortMap& /*map*/)
{
    // The port map is ignored here, and the port reaches the system only through calls.
    return std::make_unique<DevicePort>(calls);
}

}  // namespace serial
