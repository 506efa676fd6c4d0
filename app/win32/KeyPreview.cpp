// The window's key preview: a key press meant for the window or one of its controls
// is routed before the control sees it.
#include "app/win32/MainWindow.h"

#include "app/win32/ControlIds.h"

namespace app::win32 {
namespace {

bool Held(int key)
{
    // The high bit of GetKeyState is set while the key is down, as of the message now being
    // handled.
    return (::GetKeyState(key) & 0x8000) != 0;
}

}  // namespace

bool TMainWindow::PreviewMessage(const MSG& message)
{
    // Only messages for the window or one of its controls are routed. Those of any other window
    // return false and are handled as usual.
    if (window_ == nullptr || (message.hwnd != window_ && !::IsChild(window_, message.hwnd)))
        return false;
    const bool keyDown = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
    // F10's release would otherwise open the window's menu mode.
    if (message.message == WM_SYSKEYUP && message.wParam == VK_F10)
        return true;
    if (!keyDown)
        return false;

    TKeyPress press;
    press.key = static_cast<int>(message.wParam);
    press.system = message.message == WM_SYSKEYDOWN;
    press.shift = Held(VK_SHIFT);
    press.control = Held(VK_CONTROL);
    press.alt = Held(VK_MENU);
    press.focus = FocusedControl();
    // The selector is asked at each press whether its list is open. Esc, Enter and Tab each act
    // differently while it is.
    press.listOpen = ::SendMessageA(ComboBox2, CB_GETDROPPEDSTATE, 0, 0) != 0;
    // Updated only while the selector has the focus. Elsewhere deletingBack_ keeps its last value.
    if (press.focus == TFocus::PortSelector)
        deletingBack_ = press.key == VK_BACK || press.key == VK_DELETE;

    const TKeyAction action = RouteKey(press);
    switch (action) {
    case TKeyAction::PassOn: return false;
    case TKeyAction::FormKey:
    case TKeyAction::FormKeyPassOn: {
        int key = press.key;
        form_.Guarded([this, &key] { form_.FormKeyDown(key); });
        // FormKey swallows the message. FormKeyPassOn returns false, so the control still gets the
        // key, for example Esc closing the open list.
        return action == TKeyAction::FormKey;
    }
    case TKeyAction::PressCancel: Press(IdBitBtn2); return true;
    case TKeyAction::PressClose: Press(IdBitBtn3); return true;
    case TKeyAction::PressWrite: Press(IdBitBtn1); return true;
    case TKeyAction::CloseList: ::SendMessageA(ComboBox2, CB_SHOWDROPDOWN, FALSE, 0); return true;
    case TKeyAction::NextTabStop: FocusControl(NextTabStop(press.focus, false)); return true;
    case TKeyAction::PreviousTabStop: FocusControl(NextTabStop(press.focus, true)); return true;
    }
    // Reached only by a value outside the listed actions.
    return false;
}

}  // namespace app::win32
