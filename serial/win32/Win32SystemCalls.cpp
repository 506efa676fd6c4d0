// The serial communications calls of the running Windows system, one to one.
// Only the port (serial/win32/Win32DevicePort.cpp) reaches the system through this.
#include "serial/win32/SystemCalls.h"

#include "serial/PortKinds.h"

namespace serial {
namespace {

// Each override forwards its arguments unchanged to the Win32 function of the same name and
// returns its result, so the port code can be run against another SystemCalls.
class SystemApi final : public SystemCalls {
public:
    HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD attributes, HANDLE templateFile) override
    {
        return ::CreateFileA(name, access, shareMode, security, disposition, attributes, templateFile);
    }
    BOOL GetCommState(HANDLE handle, DCB* settings) override { return ::GetCommState(handle, settings); }
    BOOL SetCommState(HANDLE handle, DCB* settings) override { return ::SetCommState(handle, settings); }
    BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) override
    {
        return ::GetCommTimeouts(handle, timeouts);
    }
    BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) override
    {
        return ::SetCommTimeouts(handle, timeouts);
    }
    BOOL PurgeComm(HANDLE handle, DWORD flags) override { return ::PurgeComm(handle, flags); }
    BOOL EscapeCommFunction(HANDLE handle, DWORD function) override
    {
        return ::EscapeCommFunction(handle, function);
    }
    BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD received,
                  LPOVERLAPPED overlapped) override
    {
        return ::ReadFile(handle, buffer, count, received, overlapped);
    }
    BOOL WriteFile(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD written,
                   LPOVERLAPPED overlapped) override
    {
        return ::WriteFile(handle, bytes, count, written, overlapped);
    }
    BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
    // The last error comes through the same interface, so it always matches the call source that
    // the port uses.
    DWORD GetLastError() override { return ::GetLastError(); }
};

}  // namespace

SystemCalls& SystemSerialCalls()
{
    // A function-local static is built once, on the first call, with thread-safe initialization,
    // and lives until the process exits; every caller receives the same object.
    static SystemApi api;
    return api;
}

}  // namespace serial
