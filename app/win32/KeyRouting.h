// What a key press in the Win32 window does, decided before the focused control sees it.
#pragma once

namespace app::win32 {

// The control that has the focus, as the routing sees it.
enum class TFocus {
    Cancel,
    Close,
    PortSelector,
    Write,
    Other
};

struct TKeyPress {
    int key = 0;          // the virtual-key code
    bool system = false;  // came as a system key (Alt held, or F10)
    bool shift = false;
    bool control = false;
    bool alt = false;
    TFocus focus = TFocus::Other;
    bool listOpen = false;  // the port selector's list is dropped down
};

enum class TKeyAction {
    PassOn,         // the focused control handles it as usual
    FormKey,        // FormKeyDown sees it, and it goes no further
    FormKeyPassOn,  // FormKeyDown sees it, then the focused control
    PressCancel,
    PressClose,
    PressWrite,
    CloseList,  // the port selector's list closes, nothing else
    NextTabStop,
    PreviousTabStop,
};

TKeyAction RouteKey(const TKeyPress& press);

// The tab stops in their order: Cancel, Close, the port selector, Write; from a
// control that is none of them, Tab goes to the first.
TFocus NextTabStop(TFocus from, bool backwards);

}  // namespace app::win32
