// What the window tests share: a temporary program folder, a recording port, a
// watcher that answers the application's message boxes, and a window fixture.
#pragma once

#include "app/form/SharedState.h"
#include "app/qt/MainWindow.h"
#include "serial/Port.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordingPort.h"
#include "tests/support/TempFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

// A fresh folder plays the executable's folder.
using test_support::TempFolder;

// The unprivileged user that tests run saves as, and as another user's files belong to.
constexpr uid_t Nobody = 65534;

// Runs body in a child process as user (after setgid and setuid when that is not the
// running user); its exit code, 126 when the user could not be taken, 128 + the signal
// that ended it.
inline int RunAs(uid_t user, const std::function<int()>& body)
{
    test_support::ChildLaunch launch;
    if (user != ::geteuid())
        launch.user = user;
    launch.body = body;
    test_support::ChildProcess child(launch);
    // Only bounds a hang.
    return child.Wait(std::chrono::seconds(60)).value_or(-1);
}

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

// A machine whose kernel names no console: the window's COM1 opens wherever the tests
// run (on many machines its /dev/ttyS0 is the console, which the window never opens).
inline serial::SystemRoots NoConsoleRoots()
{
    return serial::SystemRoots{"/nonexistent/sys", "/nonexistent/dev", "/nonexistent/proc", {}};
}

// Presses OK in every application-modal message box as soon as it shows, and
// keeps what each box showed.
class MessageBoxWatcher {
public:
    struct Shown {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    MessageBoxWatcher()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            }
        });
        timer_.start();
    }

    std::vector<Shown> shown;

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Shown& box : shown)
            texts.push_back(box.text.toStdString());
        return texts;
    }

private:
    QTimer timer_;
};

// Handles events until the condition holds or the limit passes; true when it held.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A window over a recording port in a program folder of its own. The executable
// "lives" in the folder, so start-up reads and shutdown writes Loader.INI there.
class WindowTest : public ::testing::Test {
protected:
    // The port fails to open unless a test says otherwise; once open, the search gets
    // no answer, as from a target that was not reset, each read taking a moment.
    WindowTest()
    {
        port.openResult = serial::OpenResult::OpenFailed;
        port.answers.clear();
        port.silentReadTime = std::chrono::milliseconds(2);
    }

    void SetUp() override { app::ResetSharedState(); }
    void TearDown() override
    {
        form.reset();
        app::ResetSharedState();
    }

    std::string SettingsPath() const { return folder.File("Loader.INI"); }

    // Creates the window with argument as argv[1] (none when empty).
    app::TMainWindow& Create(const std::string& argument = {})
    {
        app::TProgramSite site;
        site.executablePath = folder.File("downloader");
        site.firstArgument = argument;
        site.applyPortMap = [this](const serial::PortMap& map) { ports = map; };
        site.listDevices = listDevices;
        site.systemRoots = NoConsoleRoots();
        form = std::make_unique<app::TMainWindow>(port, std::move(site));
        return *form;
    }

    // Shows the window and waits until its start-up has run to its end.
    app::TMainWindow& Start(const std::string& argument = {})
    {
        Create(argument);
        form->show();
        EXPECT_TRUE(WaitFor([this] { return app::IniFile != nullptr; })) << "start-up did not run";
        QApplication::processEvents();
        return *form;
    }

    void CloseWindow()
    {
        form->close();
        QApplication::processEvents();
    }

    TempFolder folder;
    test_support::RecordingPort port;
    serial::PortMap ports;
    std::function<std::vector<std::string>()> listDevices;  // the devices the selector finds
    std::unique_ptr<app::TMainWindow> form;
};

}  // namespace apptest
