// The Windows serial communications calls that the port makes, as one interface.
// SystemSerialCalls() forwards to the system; tests record the calls and fail them on demand.
#pragma once

#include <windows.h>

namespace serial {

// Each call answers as the Windows function of the same name.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    virtual HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD attributes, HANDLE templateFile) = 0;
    virtual BOOL GetCommState(HANDLE handle, DCB* settings) = 0;
    virtual BOOL SetCommState(HANDLE handle, DCB* settings) = 0;
    virtual BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL PurgeComm(HANDLE handle, DWORD flags) = 0;
    virtual BOOL EscapeCommFunction(HANDLE handle, DWORD function) = 0;
    virtual BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD received,
                          LPOVERLAPPED overlapped) = 0;
    virtual BOOL WriteFile(HANDLE handle, LPCVOID bytes, DWORD count, LPDWORD written,
                           LPOVERLAPPED overlapped) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual DWORD GetLastError() = 0;
};

}  // namespace serial
