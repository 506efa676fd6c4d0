// The main window's behaviour TMainForm, apart from the toolkit that draws it: start-up
// at the first activation, shutdown at every close, the commands and keys, the pulse
// wait, and the Host side of the download run. It reaches its controls through a view.
#pragma once

#include "app/form/FormView.h"
#include "download/Engine.h"
#include "download/Host.h"
#include "serial/Port.h"
#include "serial/PortDiscovery.h"
#include "serial/PortNames.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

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

// The port selector's fixed items, in their order.
inline constexpr std::array<const char*, 6> PortItems{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};

// The keys that FormKeyDown acts on, by their Windows virtual-key codes.
inline constexpr int KeyEscape = 0x1B;
inline constexpr int KeyF10 = 0x79;

class TMainForm : private download::Host {
public:
    TMainForm(TFormView& view, serial::Port& port, TProgramSite site);

    // Operations of the download, delegated to the engine.
    void Programing(const std::string& path);
    bool Communication(std::uint8_t command, const std::string& line);
    bool OpenCom(const std::string& name);
    void CloseCom();

    // The window has been activated: true the first time, when the view then runs
    // StartUp from its event loop (not inside the activation, so that the run's pumps
    // are not nested in the window's show).
    bool FirstActivation();
    // Start-up, unless the window closed before it came.
    void StartUp();

    // Start-up: the caption, the settings, the file and port shown, then Write.
    void FormActivate();
    // Shutdown: the port saved, the settings object released, the port closed; CanClose stays true.
    void FormCloseQuery(bool& CanClose);
    // Every close request of the window: runs shutdown, once for a close, and tells
    // whether the window may close now. A close that came through a handler's pump
    // waits until the last such handler returns; the form then asks the view to close.
    bool CloseRequested();
    void BitBtn1Click();  // Write
    void BitBtn2Click();  // Cancel
    // The user changed the selector's text or picked an item.
    void ComboBox2Change();
    // Sees every key press before the focused control: Esc and F10.
    void FormKeyDown(int& Key);
    void Timer1Timer();
    // One tick of Timer1, with window events handled meanwhile.
    void PulseWait() override;

    // The session manager's question before a log-off: runs shutdown, answers yes.
    bool QuerySessionEnd();

    // Runs one handler so that no exception leaves it: a failure ends in the error
    // box, and the caller's event loop goes on.
    void Guarded(const std::function<void()>& handler);

    // The devices the port selector lists below its fixed items, found now.
    std::vector<std::string> ListDevices() const;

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

    TFormView& view_;
    TProgramSite site_;
    download::Engine engine_;
    bool activated_ = false;      // the first activation has come
    int handlerDepth_ = 0;        // handlers with event pumps now on the stack
    bool closeDeferred_ = false;  // shutdown ran inside a pump; close when the handlers return
    bool closing_ = false;        // shutdown ran for the close now under way
    bool closed_ = false;
    serial::PortMap portMap_;  // the [Ports] entries read at start-up
};

}  // namespace app
