// The message loops: every message passes the window's key preview first, then the
// usual translation and dispatch.
#include "app/win32/MessageLoop.h"

#include "app/win32/MainWindow.h"

namespace app::win32 {
namespace {

// A pump ends when a round finds nothing waiting; the bound keeps a source that is
// always ready from holding the run.
constexpr int MaxPumpRounds = 64;

void Deliver(TMainWindow& window, const MSG& message)
{
    if (window.PreviewMessage(message))
        return;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
}

}  // namespace

int RunMessageLoop(TMainWindow& window)
{
    MSG message{};
    for (;;) {
        const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
        if (got == 0 || got == -1)
            break;
        Deliver(window, message);
    }
    return static_cast<int>(message.wParam);
}

void PumpWaitingMessages(TMainWindow& window)
{
    MSG message{};
    for (int round = 0; round < MaxPumpRounds && ::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
         ++round) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Deliver(window, message);
    }
}

}  // namespace app::win32
