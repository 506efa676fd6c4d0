// The main window TMainForm: its eleven controls, the commands and keys, start-up
// at the first activation, shutdown at every close, and the host of the download run.
#pragma once

#include "app/PulseTimer.h"
#include "download/Engine.h"
#include "download/Host.h"
#include "serial/Port.h"
#include "serial/PortDiscovery.h"
#include "serial/PortNames.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class TKeyRouter;
class TSegmentedProgressBar;

// What the program entry tells the window about the process it runs in.
struct TProgramSite {
    std::string executablePath;  // the settings file is found from it
    std::string firstArgument;   // the HEX file path; empty when there is none
    // Receives the [Ports] entries of the settings file at start-up.
    std::function<void(const serial::PortMap&)> applyPortMap;
    // The serial devices present now, as the port selector lists them below COM1 to
    // COM6 (a /dev/serial/by-id path where there is one); none when not given.
    std::function<std::vector<std::string>()> listDevices;
    // Where the kernel's console is looked up, which the window never opens: the
    // running system's unless a test gives a tree of its own.
    serial::SystemRoots systemRoots;
};

class TMainForm : public QWidget, private download::Host {
public:
    TMainForm(serial::Port& port, TProgramSite site);
    ~TMainForm() override;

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

    // Operations of the download, delegated to the engine.
    void Programing(const std::string& path);
    bool Communication(std::uint8_t command, const std::string& line);
    bool OpenCom(const std::string& name);
    void CloseCom();

    // Start-up: runs at the window's first activation.
    void FormActivate(QObject* Sender);
    // Shutdown: runs at every close request; CanClose stays true.
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void BitBtn1Click(QObject* Sender);  // Write
    void BitBtn2Click(QObject* Sender);  // Cancel
    void ComboBox2Change(QObject* Sender);
    // Sees every key press before the focused control: Esc and F10.
    void FormKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void Timer1Timer(QObject* Sender);
    // One tick of Timer1, with window events handled meanwhile.
    void PulseWait() override;

    // The session manager's question before a log-off: runs shutdown, answers yes.
    bool QuerySessionEnd();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Marks a handler that may run event pumps; a close that comes through one of
    // them runs shutdown at once and closes the window when the last one returns.
    class HandlerScope {
    public:
        explicit HandlerScope(TMainForm& form);
        ~HandlerScope();
        HandlerScope(const HandlerScope&) = delete;
        HandlerScope& operator=(const HandlerScope&) = delete;

    private:
        TMainForm& form_;
    };

    void CreateControls();
    void ConnectHandlers();
    void SelectPort(int position);
    // Shows text in the selector as the program does: no port change.
    void ShowPortText(const std::string& text);
    std::string SelectorText() const;

    // download::Host
    void ShowMessage(const download::Message& message) override;
    void SetProgress(int position) override;
    void PumpEvents() override;
    std::string PortName() override;
    // On standard error, and as the information window's tooltip until the next message.
    void ShowDiagnostic(std::string_view line) override;
    std::string PortRefusal(const std::string& name) override;

    // A line on standard error alone, its outside text escaped.
    static void PrintDiagnostic(std::string_view line);
    // The reason of the message now shown, as the information window's tooltip.
    void ShowReason(std::string_view line);
    // Why the HEX file cannot be written, for "Cannot Read HEX file.".
    std::string HexFileProblem() const;

    TProgramSite site_;
    download::Engine engine_;
    bool activated_ = false;     // the first activation has come
    int handlerDepth_ = 0;       // handlers with event pumps now on the stack
    bool closeDeferred_ = false; // shutdown ran inside a pump; close when the handlers return
    bool closing_ = false;       // shutdown ran for the close now under way
    bool closed_ = false;
    bool selectingPort_ = false;  // the program, not the user, changes the selector's text
    bool portChangedByThisInput_ = false;  // the current key or mouse input changed the selector's text
    TKeyRouter* keyRouter_ = nullptr;      // a child of the window
    serial::PortMap portMap_;              // the [Ports] entries read at start-up
};

}  // namespace app
