// The controls of the main window as the form reaches them, whatever toolkit draws them.
// A change that the form makes through this interface is never reported back to it as
// the user's own (no ComboBox2Change for a port the form selects).
#pragma once

#include <string>
#include <string_view>

namespace app {

class TFormView {
public:
    virtual ~TFormView() = default;

    virtual void SetCaption(std::string_view caption) = 0;
    // Edit1, the file name box: shown from its first character.
    virtual void SetFileNameText(std::string_view text) = 0;
    // ComboBox2: an item of the list selected, with its text; or a text shown as it stands.
    virtual void SelectPortItem(int position) = 0;
    virtual void SetPortText(std::string_view text) = 0;
    virtual std::string PortText() const = 0;
    // Edit2, the information window: its text, shown from its first character, and
    // its tooltip, which tells in plain text why the message came, or with an empty
    // reason gives the control's usual hint back.
    virtual void SetInformationText(std::string_view text) = 0;
    virtual void SetInformationHint(std::string_view reason) = 0;
    // ProgressBar1, 0 to 100.
    virtual void SetProgressPosition(int position) = 0;
    // Timer1: once on, it calls the form's Timer1Timer at each tick until switched off.
    // Switching it on throws download::RunError("Not enough timers available") when
    // the system has no timer to give.
    virtual void SetPulseTimerEnabled(bool enabled) = 0;
    virtual bool PulseTimerEnabled() const = 0;
    // Handles the events that are waiting, and returns without waiting for more.
    virtual void PumpEvents() = 0;
    // Waits for the next event (a timer tick at the latest) and handles what came.
    virtual void WaitForEvents() = 0;
    // Asks the window to close, as its close box does: the form's close query follows.
    virtual void Close() = 0;
    // The modal error box; returns when the user has pressed OK. The text is given
    // without the period rule, which the box applies.
    virtual void ShowErrorBox(std::string_view text) = 0;
};

}  // namespace app
