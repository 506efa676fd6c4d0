// The main window's behaviour: start-up, shutdown, the commands and keys, the pulse
// wait, and the Host side of the download run (messages, progress, pumps, the port).
#include "app/form/MainForm.h"

#include "app/form/SharedState.h"
#include "download/HexFile.h"
#include "download/RunError.h"
#include "serial/PrintableText.h"
#include "serial/network/NetworkName.h"
#include "settings/AppPaths.h"
#include "settings/IniFile.h"
#include "settings/PortSettings.h"
#include "settings/SettingsLocation.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace app {
namespace {

constexpr const char* WindowCaption = "Quenlow Downloader";
// A saved port that names a device (a Linux user's choice) is kept as it stands.
constexpr std::string_view DevicePathPrefix = "/dev/";

}  // namespace

TMainForm::HandlerScope::HandlerScope(TMainForm& form) : form_(form)
{
    ++form_.handlerDepth_;
}

TMainForm::HandlerScope::~HandlerScope()
{
    if (--form_.handlerDepth_ == 0 && form_.closeDeferred_) {
        form_.closeDeferred_ = false;
        form_.closing_ = true;
        form_.view_.Close();
    }
}

TMainForm::TMainForm(TFormView& view, serial::Port& port, TProgramSite site)
    : view_(view), site_(std::move(site)), engine_(static_cast<download::Host&>(*this), port, RunState)
{
}

// --- Operations of the download ---

void TMainForm::Programing(const std::string& path)
{
    engine_.Programing(path);
}

bool TMainForm::Communication(std::uint8_t command, const std::string& line)
{
    return engine_.Communication(command, line);
}

bool TMainForm::OpenCom(const std::string& name)
{
    return engine_.OpenCom(name);
}

void TMainForm::CloseCom()
{
    engine_.CloseCom();
}

// --- Start-up and shutdown ---

bool TMainForm::FirstActivation()
{
    if (activated_)
        return false;
    activated_ = true;
    return true;
}

void TMainForm::StartUp()
{
    if (!closed_)
        Guarded([this] { FormActivate(); });
}

void TMainForm::FormActivate()
{
    HandlerScope scope(*this);
    Busy = false;
    view_.SetCaption(WindowCaption);
    AppDir = settings::ProgramFolder(site_.executablePath);

    // Beside the executable, or in the user's folder for an installed copy.
    const settings::SettingsLocation location = settings::FindSettingsLocation(site_.executablePath);
    const std::string& settingsPath = location.path;
    settings::PortSettings saved;
    saved.port = PortItems[0];
    if (settingsPath.empty()) {
        // No place for the file: the defaults hold, and with no settings object
        // shutdown writes nothing anywhere.
        IniFile.reset();
        view_.ShowErrorBox(settings::NoProgramFolderText);
    } else {
        IniFile = std::make_unique<settings::TIniFile>(settingsPath, location.folderToMake);
        // A FIFO, a device or a huge file is never read; the defaults hold, as without a file.
        settings::PortSettings read = settings::ReadPortSettings(*IniFile);
        if (read.file == settings::FileState::Read)
            saved = std::move(read);
        else if (const std::string problem = settings::SettingsFileProblem(settingsPath, read.file);
                 !problem.empty())
            PrintDiagnostic("downloader: " + problem);
    }
    CurrentSetup.Port = saved.port.value_or("");
    portMap_ = saved.ports;
    if (site_.applyPortMap)
        site_.applyPortMap(saved.ports);

    if (!site_.firstArgument.empty())
        HexFileName = site_.firstArgument;
    view_.SetFileNameText(settings::FileNamePart(site_.firstArgument));

    // One of the six names, exactly so written, selects its item; a saved device path
    // or network port name is shown as it stands; anything else gives COM1.
    const auto named = std::find(PortItems.begin(), PortItems.end(), CurrentSetup.Port);
    if (named != PortItems.end()) {
        view_.SelectPortItem(static_cast<int>(named - PortItems.begin()));
    } else if (CurrentSetup.Port.starts_with(DevicePathPrefix) ||
               serial::IsNetworkPortName(CurrentSetup.Port)) {
        view_.SelectPortItem(0);
        view_.SetPortText(CurrentSetup.Port);
    } else {
        view_.SelectPortItem(0);
        CurrentSetup.Port = PortItems[0];
    }

    PumpEvents();
    FileFound = settings::IsExistingFile(HexFileName);
    // A close that came during the pump has run shutdown: no download after it.
    if (closeDeferred_)
        return;
    BitBtn1Click();
}

void TMainForm::FormCloseQuery(bool& CanClose)
{
    CancelRequested = true;
    // A second close finds the settings object released and saves nothing again.
    std::string failure;
    if (IniFile) {
        try {
            IniFile->WriteString("Setup", "Port", CurrentSetup.Port);
        } catch (const settings::IniWriteError& error) {
            failure = error.what();
        }
        IniFile.reset();
    }
    CloseCom();
    CanClose = true;
    // The close goes ahead after the report, so an unwritable file never keeps the window open.
    if (!failure.empty())
        view_.ShowErrorBox(failure);
}

bool TMainForm::CloseRequested()
{
    if (!closing_) {
        bool canClose = true;
        Guarded([&] { FormCloseQuery(canClose); });
        if (!canClose)
            return false;
        if (handlerDepth_ > 0) {
            // The window stays until the handler whose pump brought the close returns.
            closeDeferred_ = true;
            return false;
        }
    }
    closing_ = false;
    closed_ = true;
    return true;
}

bool TMainForm::QuerySessionEnd()
{
    bool canClose = true;
    Guarded([&] { FormCloseQuery(canClose); });
    return true;
}

void TMainForm::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& failure) {
        view_.ShowErrorBox(failure.what());
    } catch (...) {
        view_.ShowErrorBox("Unexpected failure");
    }
}

// --- Commands ---

void TMainForm::BitBtn1Click()
{
    HandlerScope scope(*this);
    if (FileFound) {
        Programing(HexFileName);
    } else {
        // The tooltip alone: a window started without a file is no error for a terminal.
        ShowMessage(download::CannotReadHexFileMessage);
        ShowReason(HexFileProblem());
    }
}

std::string TMainForm::HexFileProblem() const
{
    if (HexFileName.empty())
        return "No HEX file was named: give its path as the program's argument.";
    const std::string name = serial::PrintableName(HexFileName);
    try {
        download::HexFile file;
        file.Open(HexFileName);
    } catch (const download::RunError& error) {
        return name + ": " + error.what() + (error.Reason().empty() ? "" : " (" + error.Reason() + ")") + ".";
    }
    // Start-up decides whether there is a file to write; one that came later waits for the next start.
    return name + " was not there when the program started: start it again to write the file.";
}

void TMainForm::BitBtn2Click()
{
    CancelRequested = true;
}

void TMainForm::ComboBox2Change()
{
    CancelRequested = true;
    CurrentSetup.Port = view_.PortText();
}

std::vector<std::string> TMainForm::ListDevices() const
{
    return site_.listDevices ? site_.listDevices() : std::vector<std::string>{};
}

// --- Keys and the pulse ---

void TMainForm::FormKeyDown(int& Key)
{
    if (Key == KeyEscape)
        CancelRequested = true;
    else if (Key == KeyF10)
        BitBtn1Click();
}

void TMainForm::Timer1Timer()
{
    view_.SetPulseTimerEnabled(false);
}

void TMainForm::PulseWait()
{
    view_.SetPulseTimerEnabled(true);
    while (view_.PulseTimerEnabled())
        view_.WaitForEvents();
}

// --- download::Host ---

void TMainForm::ShowMessage(const download::Message& message)
{
    view_.SetInformationText(message.text);
    view_.SetInformationHint({});
}

void TMainForm::SetProgress(int position)
{
    view_.SetProgressPosition(std::clamp(position, 0, 100));
}

void TMainForm::PumpEvents()
{
    view_.PumpEvents();
}

std::string TMainForm::PortName()
{
    return CurrentSetup.Port;
}

void TMainForm::ShowDiagnostic(std::string_view line)
{
    PrintDiagnostic(line);
    ShowReason(line);
}

void TMainForm::ShowReason(std::string_view line)
{
    // Where a user without a terminal finds it.
    view_.SetInformationHint(serial::PrintableLine(line));
}

void TMainForm::PrintDiagnostic(std::string_view line)
{
    std::cerr << serial::PrintableLine(line) << '\n';
}

std::string TMainForm::PortRefusal(const std::string& name)
{
    const std::string device = portMap_.DevicePath(name);
    if (device.empty() || serial::IsNetworkPortName(device) ||
        !serial::PortDiscovery(site_.systemRoots).IsConsole(device))
        return {};
    return (device == name ? device + " is" : name + " is " + device + ",") +
           " the kernel's console, which the window never opens: choose the board's port (only the command "
           "line's -p " +
           device + " opens the console).";
}

}  // namespace app
