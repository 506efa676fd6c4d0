// Timer1 as a Win32 timer of the window: its ticks come as WM_TIMER.
#pragma once

#include <windows.h>

namespace app::win32 {

class TPulseTimer {
public:
    static constexpr UINT IntervalMs = 250;

    void Attach(HWND window, UINT_PTR id);
    // Throws download::RunError("Not enough timers available") when the system has
    // no timer to give; the timer then stays off.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

private:
    HWND window_ = nullptr;
    UINT_PTR id_ = 0;
    bool enabled_ = false;
};

}  // namespace app::win32
