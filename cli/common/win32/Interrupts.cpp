// The interrupt signals on Windows: the console's Ctrl+C, Ctrl+Break and close
// events, taken by a handler of this program's own.
#include "cli/common/Interrupts.h"

#include <windows.h>

#include <atomic>

namespace cli::platform {
namespace {

std::atomic<bool> interruptSeen{false};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interruptSeen = true;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void CatchInterrupts()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted()
{
    return interruptSeen;
}

}  // namespace cli::platform
