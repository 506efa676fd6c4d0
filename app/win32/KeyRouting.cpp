// The key routing of the Win32 window.
#include "app/win32/KeyRouting.h"

#include <array>

namespace app::win32 {
namespace {

// Virtual-key codes as plain numbers, so the routing needs no Windows header.
constexpr int KeyTab = 0x09;
constexpr int KeyReturn = 0x0D;
constexpr int KeyEscape = 0x1B;
constexpr int KeyF10 = 0x79;
constexpr int KeyC = 'C';

bool OnButton(TFocus focus)
{
    return focus == TFocus::Cancel || focus == TFocus::Close || focus == TFocus::Write;
}

}  // namespace

TKeyAction RouteKey(const TKeyPress& press)
{
    // Shift, Control and Alt count as modifiers. The system flag plays no part in the routing.
    const bool modified = press.shift || press.control || press.alt;
    switch (press.key) {
    case KeyEscape:
        // The cancel button takes a bare Esc; with a modifier, or while the list is
        // open (which Esc also closes), the form's key preview sees it.
        if (press.listOpen)
            return TKeyAction::FormKeyPassOn;
        return modified ? TKeyAction::FormKey : TKeyAction::PressCancel;
    case KeyF10: return TKeyAction::FormKey;
    case KeyReturn:
        if (modified)
            return TKeyAction::PassOn;
        switch (press.focus) {
        case TFocus::Cancel: return TKeyAction::PressCancel;
        case TFocus::Close: return TKeyAction::PressClose;
        // With the list open, Enter only closes it. With the list closed, Enter presses Write, as
        // it does from any control other than Cancel or Close.
        case TFocus::PortSelector: return press.listOpen ? TKeyAction::CloseList : TKeyAction::PressWrite;
        default: return TKeyAction::PressWrite;
        }
    case KeyC:
        // Alt+C presses Close from any focus, but not together with Control. A bare C presses
        // Close only while a button has the focus; anywhere else it is typed.
        if (press.alt && !press.control)
            return TKeyAction::PressClose;
        if (!modified && OnButton(press.focus))
            return TKeyAction::PressClose;
        return TKeyAction::PassOn;
    case KeyTab:
        // Control+Tab, Alt+Tab and Tab with the list open all stay with the control.
        if (press.control || press.alt || press.listOpen)
            return TKeyAction::PassOn;
        return press.shift ? TKeyAction::PreviousTabStop : TKeyAction::NextTabStop;
    default: return TKeyAction::PassOn;
    }
}

TFocus NextTabStop(TFocus from, bool backwards)
{
    constexpr std::array<TFocus, 4> order{TFocus::Cancel, TFocus::Close, TFocus::PortSelector, TFocus::Write};
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == from)
            return order[(i + (backwards ? order.size() - 1 : 1)) % order.size()];
    // From any other control, Tab goes to Cancel and Shift+Tab to Write.
    return backwards ? order.back() : order.front();
}

}  // namespace app::win32
