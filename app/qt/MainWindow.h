// The main window in Qt: the eleven controls of TMainForm as widgets, their keys and
// events, over the form that does what the window does.
#pragma once

#include "app/form/FormView.h"
#include "app/form/MainForm.h"
#include "app/qt/PulseTimer.h"
#include "serial/Port.h"

#include <QWidget>

#include <memory>
#include <string>
#include <string_view>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class TKeyRouter;
class TSegmentedProgressBar;

class TMainWindow : public QWidget, private TFormView {
public:
    TMainWindow(serial::Port& port, TProgramSite site);
    ~TMainWindow() override;

    // The controls, in the order the window declares them.
    QLabel* Label1;
    QLineEdit* Edit1;
    QComboBox* ComboBox2;
    QLineEdit* Edit2;
    TSegmentedProgressBar* ProgressBar1;
    std::unique_ptr<TPulseTimer> Timer1;
    QFrame* Bevel1;
    QLabel* Label2;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    QPushButton* BitBtn1;

    // One tick of Timer1, with window events handled meanwhile.
    void PulseWait();
    // The session manager's question before a log-off: runs shutdown, answers yes.
    bool QuerySessionEnd();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();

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

    TMainForm form_;
    bool selectingPort_ = false;           // the program, not the user, changes the selector's text
    bool portChangedByThisInput_ = false;  // the current key or mouse input changed the selector's text
    TKeyRouter* keyRouter_ = nullptr;      // a child of the window
};

}  // namespace app
