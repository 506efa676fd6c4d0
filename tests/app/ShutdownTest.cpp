// Shutdown: a close during a download run, termination signals, the session
// manager's question, a close before start-up, and the end of the event loop.
#include "AppTestSupport.h"

#include "app/qt/TerminationBridge.h"

#include <QPushButton>
#include <QTest>

#include <csignal>

namespace apptest {
namespace {

using app::CurrentSetup;

// A run that searches for a bootloader that never answers: it ends only on a cancel.
class CloseDuringRun : public WindowTest {
protected:
    // Makes the port report a successful open and writes a one-line HEX file and a settings file
    // naming COM2, so a Write started from the file given to Create opens COM2 and then stays in
    // its bootloader search.
    void SetUp() override
    {
        WindowTest::SetUp();
        port.openResult = serial::OpenResult::Opened;
        WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
        // The settings use CRLF line ends, and each test compares the file byte for byte after
        // shutdown, so writing the same port again must give exactly these bytes.
        WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM2\r\n");
    }
};

TEST_F(CloseDuringRun, ShutdownRunsAtOnceTheWindowStaysUntilTheRunEndsThenTheLoopEnds)
{
    // Create builds the window without showing it; the automatic Write starts only when
    // form->show() below activates the window.
    Create(folder.File("prog.hex"));
    // The checks must wait until the event loop has ended, so the timer callback records here what
    // held right after close() returned.
    struct Seen {
        bool searching = false;
        bool visibleAfterClose = false;
        bool savedAfterClose = false;
        bool cancelAfterClose = false;
        int closesAfterClose = 0;
    } seen;
    // Polls every 20 ms until the status line shows the reset prompt, which means the run is in
    // its search; it then stops itself so close() is called once only.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (form->Edit2->text() != "Press RESET on the Target PIC.")
            return;
        closer.stop();
        seen.searching = app::Busy;
        form->close();
        seen.visibleAfterClose = form->isVisible();
        // Counts as saved only if the settings object was already released and the file exists,
        // both at the moment close() returned.
        seen.savedAfterClose = app::IniFile == nullptr && fs::exists(SettingsPath());
        seen.cancelAfterClose = app::CancelRequested;
        seen.closesAfterClose = port.closes;
    });
    closer.start();
    // After 10 s the watchdog ends the loop with 1, so a run that never returns fails the result
    // check instead of hanging the test.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(1); });
    watchdog.start(10000);

    form->show();
    const int result = QApplication::exec();

    EXPECT_EQ(result, 0) << "the event loop must end by itself once the run has returned";
    EXPECT_TRUE(seen.searching);
    EXPECT_TRUE(seen.visibleAfterClose) << "the window stays while the run is still going";
    EXPECT_TRUE(seen.savedAfterClose) << "shutdown runs at once";
    EXPECT_TRUE(seen.cancelAfterClose);
    EXPECT_GE(seen.closesAfterClose, 1) << "shutdown closes the port";
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(app::Busy);
    EXPECT_EQ(form->Edit2->text(), "Search for bootloader Cancelled.");
    // The bytes match the set-up because CurrentSetup.Port still holds COM2 when shutdown writes
    // it.
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM2\r\n");
}

// A close that comes in the event pump that opens the port, before the device is
// opened: shutdown finds no port to close, the port opens after it, the run goes on
// (its search clears the close's cancel) until Cancel ends it, and then the program
// ends, with no other download.
TEST_F(CloseDuringRun, CloseInsideThePortOpeningLetsTheRunGoOnThenTheLoopEnds)
{
    Create(folder.File("prog.hex"));
    struct Seen {
        bool closed = false;
        // The starting values are ones the checks reject, so the checks fail if the close branch
        // never ran.
        std::size_t openedAtClose = 1;
        int closesAtClose = -1;
        bool savedAtClose = false;
        std::size_t writesAfterClose = 0;
        bool cancelled = false;
    } seen;
    QTimer hand;
    // An interval of 0 fires on every pass of the event loop, so the first pass that sees Busy set
    // comes during the port opening.
    hand.setInterval(0);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (!app::Busy)
            return;
        if (!seen.closed) {
            seen.closed = true;
            seen.openedAtClose = port.opened.size();
            form->close();
            seen.closesAtClose = port.closes;
            seen.savedAtClose = app::IniFile == nullptr && fs::exists(SettingsPath());
            return;
        }
        // The search goes on over the port opened after the close; then Cancel.
        seen.writesAfterClose = port.writeCalls;
        // One Cancel click only, once the reopened port has taken at least three writes; the flag
        // stops a second click on later passes.
        if (!seen.cancelled && port.writeCalls >= 3) {
            seen.cancelled = true;
            QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        }
    });
    hand.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(1); });
    watchdog.start(10000);

    form->show();
    const int result = QApplication::exec();
    // Stopped so the callback no longer touches the window after the loop has ended.
    hand.stop();

    EXPECT_EQ(result, 0) << "the event loop must end by itself once the run has returned";
    ASSERT_TRUE(seen.closed);
    EXPECT_EQ(seen.openedAtClose, 0u) << "the close came after the device was opened";
    EXPECT_EQ(seen.closesAtClose, 1) << "shutdown runs at once";
    EXPECT_TRUE(seen.savedAtClose);
    EXPECT_TRUE(seen.cancelled) << "the run did not search after the close";
    EXPECT_GE(seen.writesAfterClose, 3u);
    EXPECT_EQ(port.opened, std::vector<std::string>{"COM2"}) << "one download only";
    // The count is 2 and not 1 because shutdown closed the port first, and the run closed it again
    // when it ended.
    EXPECT_EQ(port.closes, 2) << "shutdown's close, and the run's at its end";
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(app::Busy);
    EXPECT_EQ(form->Edit2->text(), "Search for bootloader Cancelled.");
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM2\r\n");
}

TEST_F(CloseDuringRun, WriteAndF10DuringTheRunDoNothingAndCancelEndsIt)
{
    Create(folder.File("prog.hex"));
    std::size_t openedDuringRun = 0;
    QString messageDuringRun;
    QTimer poke;
    poke.setInterval(20);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (form->Edit2->text() != "Press RESET on the Target PIC.")
            return;
        poke.stop();
        // Write and F10 go in while the run is searching; the values read just after them show
        // that neither opened a second port nor changed the status line.
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_F10);
        openedDuringRun = port.opened.size();
        messageDuringRun = form->Edit2->text();
        // Cancel ends only the run: the window stays visible, as the last check shows.
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    });
    poke.start();
    form->show();
    ASSERT_TRUE(WaitFor([this] { return form->Edit2->text() == "Search for bootloader Cancelled."; }));
    EXPECT_EQ(openedDuringRun, 1u);
    EXPECT_EQ(messageDuringRun, "Press RESET on the Target PIC.");
    EXPECT_EQ(port.opened, std::vector<std::string>{"COM2"});
    EXPECT_TRUE(form->isVisible());
}

// The name becomes the instance's test-name suffix and is also what PrintTo prints.
struct SignalCase {
    const char* name;
    int number;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminationSignal : public WindowTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminationSignal, ClosesTheWindowLikeTheCloseBox)
{
    Start();
    bool shutdownSawTheNewPort = false;
    // The bridge's callback reads CurrentSetup.Port when it runs; the port is set to COM4 only
    // after the bridge is built, so the callback and the saved file must both see the later value.
    app::TTerminationBridge bridge([&] {
        shutdownSawTheNewPort = CurrentSetup.Port == "COM4";
        form->close();
    });
    CurrentSetup.Port = "COM4";
    ::raise(GetParam().number);
    // WaitFor runs the event loop until the window hides, rather than checking right after
    // raise().
    ASSERT_TRUE(WaitFor([this] { return !form->isVisible(); }));
    EXPECT_TRUE(shutdownSawTheNewPort);
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM4\r\n");
    EXPECT_EQ(app::IniFile, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The session-end question writes the settings and requests a cancel, yet leaves the window open.
TEST_F(WindowTest, SessionEndQuestionRunsShutdownAndAnswersYes)
{
    Start();
    CurrentSetup.Port = "COM5";
    EXPECT_TRUE(form->QuerySessionEnd());
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM5\r\n");
    EXPECT_TRUE(app::CancelRequested);
    EXPECT_TRUE(form->isVisible()) << "the program ends when the system goes ahead";

    // The log-off is called off and the user closes later: the released settings
    // object is not used again.
    CurrentSetup.Port = "COM6";
    // COM6 was set after the question, and the file still holds COM5 after this close, so the
    // close writes no second time.
    CloseWindow();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM5\r\n");
}

TEST_F(WindowTest, CloseBeforeTheFirstActivationWritesNothing)
{
    Create();
    form->close();
    // Lets queued events run, so a start-up that the close had left queued would show up in the
    // checks.
    QApplication::processEvents();
    EXPECT_FALSE(fs::exists(SettingsPath()));
    EXPECT_EQ(app::IniFile, nullptr) << "no start-up after the close";
}

}  // namespace
}  // namespace apptest
