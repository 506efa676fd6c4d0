// What the form's tests share: a program folder of their own, a port that records what
// the run asks of it, and a view that records what the form shows, with hooks that play
// the user's events inside the form's pumps and waits. No toolkit, no POSIX-only call.
#pragma once

#include "app/form/FormView.h"
#include "app/form/MainForm.h"
#include "app/form/SharedState.h"
#include "download/RunError.h"
#include "serial/Port.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace formtest {

namespace fs = std::filesystem;

// A fresh folder plays the executable's folder.
using test_support::TempFolder;

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A port that opens and never answers: a run searches until it is cancelled.
class SilentPort : public serial::Port {
public:
    std::vector<std::string> opened;
    int closes = 0;

    serial::OpenResult OpenCom(const std::string& name) override
    {
        opened.push_back(name);
        return serial::OpenResult::Opened;
    }
    void CloseCom() override { ++closes; }
    void SelectTimeouts(const serial::CommTimeouts&) override {}
    bool PurgeCom() override { return true; }
    void WriteCom(std::span<const std::uint8_t>) override {}
    std::size_t ReadCom(std::span<std::uint8_t>) override { return 0; }
    void SetDTR() override {}
    void ClearDTR() override {}
    void SetRTS() override {}
    void ClearRTS() override {}
};

// Records every call of the form as one line of a log ("select 2", "pump", ...) and
// keeps the controls' state. A close asks the form, as a window's close box does.
class RecordingView : public app::TFormView {
public:
    app::TMainForm* form = nullptr;
    std::vector<std::string> log;
    std::vector<std::string> errorBoxes;
    std::string caption, fileName, portText, information, hint;
    int portItem = -1;
    int progress = -1;
    bool timerOn = false;
    bool closed = false;        // the window went away
    int closeRequests = 0;      // Close() calls the form made
    int waits = 0;              // WaitForEvents() calls
    int ticksAfterWaits = 1;    // the pulse timer ticks at this wait
    bool timerRefused = false;  // the system has no timer to give
    // The user's events, played inside a pump or a wait.
    std::function<void()> onPump;
    std::function<void()> onWait;

    void SetCaption(std::string_view text) override { Log("caption", caption = text); }
    void SetFileNameText(std::string_view text) override { Log("file", fileName = text); }
    void SelectPortItem(int position) override
    {
        portItem = position;
        portText = app::PortItems.at(static_cast<std::size_t>(position));
        Log("select", std::to_string(position));
    }
    void SetPortText(std::string_view text) override { Log("port text", portText = text); }
    std::string PortText() const override { return portText; }
    void SetInformationText(std::string_view text) override { Log("info", information = text); }
    void SetInformationHint(std::string_view reason) override { hint = reason; }
    void SetProgressPosition(int position) override { progress = position; }
    void SetPulseTimerEnabled(bool enabled) override
    {
        if (enabled && timerRefused)
            throw download::RunError("Not enough timers available");
        timerOn = enabled;
        Log("timer", enabled ? "on" : "off");
    }
    bool PulseTimerEnabled() const override { return timerOn; }
    void PumpEvents() override
    {
        log.push_back("pump");
        if (onPump)
            onPump();
    }
    void WaitForEvents() override
    {
        ++waits;
        if (onWait)
            onWait();
        if (timerOn && waits % ticksAfterWaits == 0)
            form->Timer1Timer();
    }
    void Close() override
    {
        ++closeRequests;
        closed = form->CloseRequested() || closed;
    }
    void ShowErrorBox(std::string_view text) override { errorBoxes.emplace_back(text); }

    // The close box of the window.
    void UserCloses() { closed = form->CloseRequested() || closed; }

private:
    void Log(const char* what, std::string_view text)
    {
        log.push_back(std::string(what) + " " + std::string(text));
    }
};

// The form over a recording view and a silent port, in a program folder of its own.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override { app::ResetSharedState(); }
    void TearDown() override
    {
        form.reset();
        app::ResetSharedState();
    }

    std::string SettingsPath() const { return folder.File("Loader.INI"); }

    app::TMainForm& Create(const std::string& argument = {})
    {
        app::TProgramSite site;
        site.executablePath = folder.File("downloader");
        site.firstArgument = argument;
        site.applyPortMap = [this](const serial::PortMap& map) {
            ++portMapsApplied;
            ports = map;
        };
        form = std::make_unique<app::TMainForm>(view, port, std::move(site));
        view.form = form.get();
        return *form;
    }

    // Creates the form and runs its start-up, as the window's first activation does.
    app::TMainForm& Start(const std::string& argument = {})
    {
        Create(argument);
        EXPECT_TRUE(form->FirstActivation());
        form->StartUp();
        return *form;
    }

    // A HEX file that a run can open: one data record and the end record.
    std::string HexFile()
    {
        const std::string path = folder.File("image.hex");
        WriteBytes(path, ":0400000001020304F2\r\n:00000001FF\r\n");
        return path;
    }

    TempFolder folder;
    SilentPort port;
    RecordingView view;
    serial::PortMap ports;
    int portMapsApplied = 0;
    std::unique_ptr<app::TMainForm> form;
};

}  // namespace formtest
