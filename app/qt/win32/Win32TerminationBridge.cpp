// TTerminationBridge on Windows: a console control handler, which the system runs on
// a thread of its own, queues the callback into the event loop. A console that is
// being closed ends the process when the handler returns, so the handler waits for
// the shutdown to have run, within the few seconds the system allows.
#include "app/qt/TerminationBridge.h"

#include <windows.h>

#include <atomic>

namespace app {
namespace {

constexpr DWORD CloseWaitMs = 4000;

std::atomic<TTerminationBridge*> bridge{nullptr};
HANDLE delivered = nullptr;  // set each time the callback has run

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    TTerminationBridge* target = bridge.load();
    if (target == nullptr)
        return FALSE;
    ::ResetEvent(delivered);
    QMetaObject::invokeMethod(
        target,
        [target] {
            target->Deliver();
            if (delivered != nullptr)
                ::SetEvent(delivered);
        },
        Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT)
        ::WaitForSingleObject(delivered, CloseWaitMs);
    return TRUE;
}

}  // namespace

TTerminationBridge::TTerminationBridge(std::function<void()> onTerminate)
    : onTerminate_(std::move(onTerminate))
{
    delivered = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bridge = this;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TTerminationBridge::~TTerminationBridge()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    bridge = nullptr;
    if (delivered != nullptr) {
        ::CloseHandle(delivered);
        delivered = nullptr;
    }
}

}  // namespace app
