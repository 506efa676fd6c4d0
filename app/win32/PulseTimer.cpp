// The pulse timer on SetTimer and KillTimer.
#include "app/win32/PulseTimer.h"

#include "download/RunError.h"

namespace app::win32 {

void TPulseTimer::Attach(HWND window, UINT_PTR id)
{
    window_ = window;
    id_ = id;
}

void TPulseTimer::SetEnabled(bool enabled)
{
    // A repeated call with the same state does nothing, so one id is never set twice or killed
    // while it is off.
    if (enabled == enabled_)
        return;
    if (enabled) {
        if (::SetTimer(window_, id_, IntervalMs, nullptr) == 0)
            throw download::RunError("Not enough timers available");
    } else {
        ::KillTimer(window_, id_);
    }
    // This is reached only on success, so a throw leaves enabled_ false.
    enabled_ = enabled;
}

}  // namespace app::win32
