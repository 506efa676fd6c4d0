// The main event loop and the event pump, both with the window's key preview.
#pragma once

#include <windows.h>

namespace app::win32 {

class TMainWindow;

// Until the window has been destroyed; returns the program's exit code.
int RunMessageLoop(TMainWindow& window);
// Handles the messages that are waiting and returns without waiting for more. A quit
// message that comes meanwhile is left for the main loop.
void PumpWaitingMessages(TMainWindow& window);

}  // namespace app::win32
