// The main window in Win32: the window class, its messages, and the view that the
// form reaches the controls through (texts, progress, pulse timer, pumps, close).
#include "app/win32/MainWindow.h"

#include "app/win32/ControlIds.h"
#include "app/win32/ErrorBox.h"
#include "app/win32/Images.h"
#include "app/win32/Layout.h"
#include "app/win32/MessageLoop.h"
#include "app/win32/ResourceIds.h"

#include <commctrl.h>

#include <exception>

namespace app::win32 {
namespace {

constexpr const char* WindowClassName = "TMainForm";
// Posted on the first activation, so the form's StartUp runs from the message loop after the
// activation has finished.
constexpr UINT StartUpMessage = WM_APP + 1;
constexpr DWORD WindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
// Also passed to AdjustWindowRectEx, so the frame computed there matches the window that
// CreateWindowExA makes.
constexpr DWORD WindowExStyle = WS_EX_TOPMOST;
const COLORREF Navy = RGB(0, 0, 128);

constexpr const char* InformationTip =
    "Information Window. Presents various warnings, errors, or confirmations.";

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure)
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    // If the class is already registered for this instance, the existing registration and its
    // icons are reused unchanged.
    if (::GetClassInfoExA(instance, WindowClassName, &windowClass))
        return;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    // A system colour index plus one is the value a window class takes as its background brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // The program's own icon, the one Explorer shows for it: its caption, the taskbar
    // and Alt+Tab take it from the class. Both are kept for the life of the process.
    windowClass.hIcon = ResourceIcon(instance, DOWNLOADER_ICON_WINDOW, ::GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = ResourceIcon(instance, DOWNLOADER_ICON_WINDOW, ::GetSystemMetrics(SM_CXSMICON));
    windowClass.lpszClassName = WindowClassName;
    ::RegisterClassExA(&windowClass);
}

// The client area at the screen's resolution, centred on the work area.
RECT CentredFrame(int dpi)
{
    // AdjustWindowRectEx grows the client rectangle by the caption and borders. At 120 dots per
    // inch the client area is 300 by 180.
    RECT frame{0, 0, Scaled(ClientWidth, dpi), Scaled(ClientHeight, dpi)};
    ::AdjustWindowRectEx(&frame, WindowStyle, FALSE, WindowExStyle);
    RECT work{};
    if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // For a 1920-pixel work area and a 320-pixel frame, left = (1920 - 320) / 2 = 800. A frame
    // wider than the work area starts left of it.
    const int left = work.left + (work.right - work.left - width) / 2;
    const int top = work.top + (work.bottom - work.top - height) / 2;
    return RECT{left, top, left + width, top + height};
}

int ScreenDpi()
{
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : BaseDpi;
    if (screen)
        ::ReleaseDC(nullptr, screen);
    // Without a screen DC, or with a value of zero or less, the base 96 is used.
    return dpi > 0 ? dpi : BaseDpi;
}

}  // namespace

TMainWindow::TMainWindow(HINSTANCE instance, serial::Port& port, TProgramSite site)
    : instance_(instance), dpi_(ScreenDpi()), form_(static_cast<TFormView&>(*this), port, std::move(site))
{
    RegisterWindowClass(instance_, &TMainWindow::WindowProc);
    const RECT frame = CentredFrame(dpi_);
    // this is passed as the creation parameter so that WindowProc can attach the object at
    // WM_NCCREATE. Until CreateWindowExA returns, window_ is still null, so WindowProc passes
    // messages sent during creation to DefWindowProcA.
    window_ = ::CreateWindowExA(WindowExStyle, WindowClassName, "Quenlow Downloader", WindowStyle, frame.left,
                                frame.top, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                nullptr, instance_, this);
    if (window_ == nullptr)
        throw std::runtime_error("Cannot create the window");
    // The timer needs the window handle, so it is attached only now.
    Timer1.Attach(window_, IdTimer1);
    CreateControls();
}

TMainWindow::~TMainWindow()
{
    // Clearing the pointer first makes WindowProc find no object. The messages that DestroyWindow
    // sends, WM_DESTROY among them, then go to DefWindowProcA and not to this half-destroyed
    // object.
    if (window_ != nullptr && ::IsWindow(window_)) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    DestroyResources();
}

void TMainWindow::DestroyResources()
{
    // Fonts and image lists go after the window, so no control still draws with them.
    for (HFONT font : {font_, boldFont_, messageFont_})
        if (font)
            ::DeleteObject(font);
    for (HIMAGELIST list : images_)
        if (list)
            ::ImageList_Destroy(list);
    font_ = boldFont_ = messageFont_ = nullptr;
}

void TMainWindow::Show(int showCommand)
{
    ::ShowWindow(window_, showCommand);
    ::UpdateWindow(window_);
    // Without a shell that activates it, start-up would wait for the user's click.
    if (!::IsIconic(window_))
        ::SetForegroundWindow(window_);
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TMainWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    // The window_ check also rejects messages that arrive before CreateWindowExA has returned.
    if (self == nullptr || self->window_ != window)
        return ::DefWindowProcA(window, message, wParam, lParam);
    // No failure may leave through the system's code: it ends in the error box.
    try {
        return self->Handle(message, wParam, lParam);
    } catch (const std::exception& failure) {
        self->ShowErrorBox(failure.what());
    } catch (...) {
        self->ShowErrorBox("Unexpected failure");
    }
    // After a failure the message returns 0, once the error box has been shown.
    return 0;
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_TIMER:
        if (wParam == IdTimer1) {
            form_.Guarded([this] { form_.Timer1Timer(); });
            return 0;
        }
        break;
    case WM_ACTIVATE: {
        // DefWindowProcA runs first, then the focus is set below over whatever it chose.
        const LRESULT result = ::DefWindowProcA(window_, message, wParam, lParam);
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = ::GetFocus();
            if (focus != nullptr && ::IsChild(window_, focus))
                lastFocus_ = focus;
        } else if (form_.FirstActivation()) {
            FocusControl(TFocus::Cancel);
            // Start-up runs from the loop, not inside the activation.
            ::PostMessageA(window_, StartUpMessage, 0, 0);
        } else if (lastFocus_ != nullptr && ::IsWindow(lastFocus_)) {
            ::SetFocus(lastFocus_);
        }
        return result;
    }
    case StartUpMessage: form_.StartUp(); return 0;
    case WM_CLOSE:
        // The form decides. When it declines, the window stays open and the close is consumed.
        if (form_.CloseRequested())
            ::DestroyWindow(window_);
        return 0;
    case WM_DPICHANGED: {
        // Moved to a screen of another resolution: the system's rectangle for it, and
        // the controls laid out again from their places at 96 dots per inch.
        const int dpi = HIWORD(wParam);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        if (dpi <= 0 || suggested == nullptr)
            return 0;
        dpi_ = dpi;
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        LayOut(WindowLayout(dpi_));
        return 0;
    }
    // Returning FALSE asks the system not to end the session yet.
    case WM_QUERYENDSESSION: return form_.QuerySessionEnd() ? TRUE : FALSE;
    case WM_DESTROY:
        if (Timer1.Enabled())
            ::KillTimer(window_, IdTimer1);
        ::PostQuitMessage(0);
        return 0;
    case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(lParam);
        const auto dc = reinterpret_cast<HDC>(wParam);
        // Edit1 and Edit2 come here as static-coloured controls and get the menu colour behind
        // their text, with navy text in Edit2. The returned brush is a system brush.
        if (control == Edit1 || control == Edit2) {
            ::SetTextColor(dc, control == Edit2 ? Navy : ::GetSysColor(COLOR_WINDOWTEXT));
            ::SetBkColor(dc, ::GetSysColor(COLOR_MENU));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_MENU));
        }
        break;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Bevel1 is owner-drawn: button face with a sunken outer edge.
        if (item->CtlID == static_cast<UINT>(IdBevel1)) {
            RECT edge = item->rcItem;
            ::FillRect(item->hDC, &edge, ::GetSysColorBrush(COLOR_BTNFACE));
            ::DrawEdge(item->hDC, &edge, BDR_SUNKENOUTER, BF_RECT);
            return TRUE;
        }
        break;
    }
    default: break;
    }
    return ::DefWindowProcA(window_, message, wParam, lParam);
}

void TMainWindow::OnCommand(int id, int code)
{
    switch (id) {
    case IdBitBtn1:
    case IdBitBtn2:
    case IdBitBtn3:
        // Buttons send BN_SETFOCUS and BN_KILLFOCUS only with BS_NOTIFY, which MarkDefaultButton
        // keeps in their style.
        if (code == BN_CLICKED)
            Press(id);
        else if (code == BN_SETFOCUS || code == BN_KILLFOCUS)
            MarkDefaultButton();
        return;
    case IdComboBox2:
        switch (code) {
        case CBN_EDITCHANGE: OnPortEdited(); return;
        case CBN_SELCHANGE: OnPortPicked(); return;
        case CBN_SELENDOK:
            // A pick of the item already shown changes no selection but still counts.
            if (!pickCounted_)
                form_.Guarded([this] { form_.ComboBox2Change(); });
            // Cleared at the end of each pick, so the next pick starts uncounted.
            pickCounted_ = false;
            return;
        case CBN_SELENDCANCEL: pickCounted_ = false; return;
        // The list of ports is rebuilt each time it drops down.
        case CBN_DROPDOWN: RefreshPortList(); return;
        case CBN_SETFOCUS:
        case CBN_KILLFOCUS: MarkDefaultButton(); return;
        default: return;
        }
    default: return;
    }
}

void TMainWindow::Press(int id)
{
    if (id == IdBitBtn1)
        form_.Guarded([this] { form_.BitBtn1Click(); });
    else if (id == IdBitBtn2)
        form_.Guarded([this] { form_.BitBtn2Click(); });
    else if (id == IdBitBtn3)
        // No handler of its own: it closes the window as the close box does.
        Close();
}

TFocus TMainWindow::FocusedControl() const
{
    HWND focus = ::GetFocus();
    if (focus == nullptr)
        return TFocus::Other;
    if (focus == BitBtn2)
        return TFocus::Cancel;
    if (focus == BitBtn3)
        return TFocus::Close;
    if (focus == BitBtn1)
        return TFocus::Write;
    // The selector's focus can sit in its child edit control, which also counts as the selector.
    if (focus == ComboBox2 || ::IsChild(ComboBox2, focus))
        return TFocus::PortSelector;
    return TFocus::Other;
}

void TMainWindow::FocusControl(TFocus focus)
{
    switch (focus) {
    case TFocus::Cancel: ::SetFocus(BitBtn2); break;
    case TFocus::Close: ::SetFocus(BitBtn3); break;
    case TFocus::Write: ::SetFocus(BitBtn1); break;
    case TFocus::PortSelector:
        ::SetFocus(ComboBox2);
        ::SendMessageA(ComboBox2, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
        break;
    case TFocus::Other: break;
    }
    // Each focus change moves the default-button look with it.
    MarkDefaultButton();
}

// The button that Enter presses is drawn as the default one: the focused button, or
// Write while the focus is elsewhere.
void TMainWindow::MarkDefaultButton()
{
    const TFocus focus = FocusedControl();
    const bool onButton = focus == TFocus::Cancel || focus == TFocus::Close || focus == TFocus::Write;
    const std::pair<HWND, TFocus> buttons[] = {
        {BitBtn1, TFocus::Write}, {BitBtn2, TFocus::Cancel}, {BitBtn3, TFocus::Close}};
    for (const auto& [button, which] : buttons) {
        // Focus on Close makes only BitBtn3 the default. Focus in the selector leaves BitBtn1 as
        // the default, matching what RouteKey's Enter presses.
        const bool isDefault = onButton ? focus == which : which == TFocus::Write;
        ::SendMessageA(button, BM_SETSTYLE, (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | BS_NOTIFY, TRUE);
    }
}

// --- The form's view ---

namespace {

void SetTextFromStart(HWND edit, std::string_view text)
{
    // A string_view need not end in a null character, so it is copied first.
    const std::string copy(text);
    ::SetWindowTextA(edit, copy.c_str());
    ::SendMessageA(edit, EM_SETSEL, 0, 0);
    ::SendMessageA(edit, EM_SCROLLCARET, 0, 0);
}

}  // namespace

void TMainWindow::SetCaption(std::string_view caption)
{
    const std::string copy(caption);
    ::SetWindowTextA(window_, copy.c_str());
}

void TMainWindow::SetFileNameText(std::string_view text)
{
    SetTextFromStart(Edit1, text);
}

void TMainWindow::SelectPortItem(int position)
{
    // Neither call notifies the window: the program's own selection is no change.
    ::SendMessageA(ComboBox2, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
}

void TMainWindow::SetPortText(std::string_view text)
{
    const std::string copy(text);
    ::SetWindowTextA(ComboBox2, copy.c_str());
}

std::string TMainWindow::PortText() const
{
    return WindowText(ComboBox2);
}

void TMainWindow::SetInformationText(std::string_view text)
{
    SetTextFromStart(Edit2, text);
}

void TMainWindow::SetInformationHint(std::string_view reason)
{
    // An empty reason brings back the window's fixed tip.
    tooltips_.Update(Edit2, reason.empty() ? std::string(InformationTip) : std::string(reason));
}

void TMainWindow::SetProgressPosition(int position)
{
    ::SendMessageA(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TMainWindow::SetPulseTimerEnabled(bool enabled)
{
    Timer1.SetEnabled(enabled);
}

bool TMainWindow::PulseTimerEnabled() const
{
    return Timer1.Enabled();
}

void TMainWindow::PumpEvents()
{
    PumpWaitingMessages(*this);
}

void TMainWindow::WaitForEvents()
{
    ::WaitMessage();
    PumpWaitingMessages(*this);
}

void TMainWindow::Close()
{
    // Going through WM_CLOSE lets the form's CloseRequested decide, as it does for the close box.
    // The message is sent, so it is handled before Close returns.
    if (window_ != nullptr && ::IsWindow(window_))
        ::SendMessageA(window_, WM_CLOSE, 0, 0);
}

void TMainWindow::ShowErrorBox(std::string_view text)
{
    // The window becomes the owner of the error box.
    win32::ShowErrorBox(window_, text);
}

}  // namespace app::win32
