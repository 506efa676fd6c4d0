// The main window in Win32: the eleven controls of TMainForm as common controls, their
// keys and notifications, over the form that does what the window does.
#pragma once

#include "app/form/FormView.h"
#include "app/form/MainForm.h"
#include "app/win32/KeyRouting.h"
#include "app/win32/Layout.h"
#include "app/win32/Pictures.h"
#include "app/win32/PulseTimer.h"
#include "app/win32/Tooltips.h"
#include "serial/Port.h"

#include <windows.h>
// <commctrl.h> uses the types of <windows.h>: it comes after it.
#include <commctrl.h>

#include <string>
#include <string_view>
#include <vector>

namespace app::win32 {

// The whole text of a window.
std::string WindowText(HWND window);

class TMainWindow : private TFormView {
public:
    TMainWindow(HINSTANCE instance, serial::Port& port, TProgramSite site);
    ~TMainWindow() override;
    TMainWindow(const TMainWindow&) = delete;
    TMainWindow& operator=(const TMainWindow&) = delete;

    HWND Handle() const { return window_; }
    void Show(int showCommand);

    // The controls, in the order the window declares them.
    HWND Label1 = nullptr;
    HWND Edit1 = nullptr;
    HWND ComboBox2 = nullptr;
    HWND Edit2 = nullptr;
    HWND ProgressBar1 = nullptr;
    TPulseTimer Timer1;
    HWND Bevel1 = nullptr;
    HWND Label2 = nullptr;
    HWND BitBtn2 = nullptr;
    HWND BitBtn3 = nullptr;
    HWND BitBtn1 = nullptr;

    // Key preview: acts on a key press before the focused control; true when the
    // message has been handled and goes no further.
    bool PreviewMessage(const MSG& message);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // Places the controls and gives them their fonts and images for the layout's
    // resolution: when the window is made and when it moves to another screen's.
    void LayOut(const TWindowLayout& layout);
    void GrowToText(HWND label, bool aboutCentre);
    void DestroyResources();
    void OnCommand(int id, int code);
    void OnPortEdited();
    void OnPortPicked();
    void RefreshPortList();
    std::vector<std::string> PortItemTexts() const;
    void Press(int id);
    TFocus FocusedControl() const;
    void FocusControl(TFocus focus);
    void MarkDefaultButton();

    // TFormView
    void SetCaption(std::string_view caption) override;
    void SetFileNameText(std::string_view text) override;
    void SelectPortItem(int position) override;
    void SetPortText(std::string_view text) override;
    std::string PortText() const override;
    void SetInformationText(std::string_view text) override;
    void SetInformationHint(std::string_view reason) override;
    void SetProgressPosition(int position) override;
    void SetPulseTimerEnabled(bool enabled) override;
    bool PulseTimerEnabled() const override;
    void PumpEvents() override;
    void WaitForEvents() override;
    void Close() override;
    void ShowErrorBox(std::string_view text) override;

    HINSTANCE instance_;
    HWND window_ = nullptr;
    int dpi_ = 96;
    HFONT font_ = nullptr;         // 8 points
    HFONT boldFont_ = nullptr;     // Edit1: bold 8 points
    HFONT messageFont_ = nullptr;  // Edit2: bold 9 points
    HBRUSH menuBrush_ = nullptr;
    TPicture glyphs_[3];  // Cancel, Close, Write, from the program's resources
    HIMAGELIST images_[3]{};
    TTooltips tooltips_;
    HWND lastFocus_ = nullptr;   // the control that had the focus when the window was left
    bool deletingBack_ = false;  // the key that changes the selector's text deletes
    bool pickCounted_ = false;   // the list's selection moved during this pick and was counted
    TMainForm form_;
};

}  // namespace app::win32
