// The error box and its period rule, failures that escape handlers, and the
// pulse wait with its timer.
#include "AppTestSupport.h"

#include "app/qt/ErrorBox.h"
#include "download/RunError.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QThread>

namespace apptest {
namespace {

// A period is added only when the last byte sorts above "." in the code table. For example, "Error
// 7" ends in "7" (0x37, above 0x2E) and gains one, while "-" (0x2D) and "!" (0x21) do not. An
// empty text stays empty.
TEST(ErrorBox, PeriodRule)
{
    const std::vector<std::pair<std::string, std::string>> rows{
        {"Unable to write to /x/Loader.INI", "Unable to write to /x/Loader.INI."},
        {"Error 7", "Error 7."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(see above)", "(see above)"},
        {"trailing blank ", "trailing blank "},
        {"ends in a slash /", "ends in a slash /."},  // "/" comes after "." in the code table
        {"ends in a dash -", "ends in a dash -"},
        {"", ""},
        {"\xc3\xa9", "\xc3\xa9."},  // a byte above 127 counts as above "."
    };
    for (const auto& [text, shown] : rows)
        EXPECT_EQ(app::WithPeriod(text), shown) << '"' << text << '"';
}

TEST(ErrorBox, CaptionIconAndOneOkButton)
{
    // The watcher's timer also fires inside the box's own modal loop, so ShowErrorBox returns only
    // after the watcher has recorded the box and pressed OK.
    MessageBoxWatcher boxes;
    app::ShowErrorBox("Something failed");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Downloader");
    EXPECT_EQ(boxes.shown[0].text, "Something failed.");
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// An object whose events fail as a handler's would when nothing catches the failure.
class FailingReceiver : public QObject {
public:
    int handled = 0;
    // Only User events throw; any other event still goes to QObject::event, so the object's
    // ordinary events keep working.
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++handled;
        throw std::runtime_error("Handler failed");
    }
};

TEST(ErrorBox, FailureThatEscapesAHandlerEndsInTheBoxAndTheLoopGoesOn)
{
    MessageBoxWatcher boxes;
    FailingReceiver receiver;
    // Two events are posted, so the second box can only appear if the loop goes on dispatching
    // after the first failure escaped.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    ASSERT_TRUE(WaitFor([&] { return boxes.shown.size() == 2; }));
    EXPECT_EQ(receiver.handled, 2);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Handler failed.", "Handler failed."}));
}

TEST_F(WindowTest, PulseWaitLastsOneTickAndHandlesEventsMeanwhile)
{
    Start();
    // Cleared first, so a true value afterwards can only come from the click made during the wait.
    app::CancelRequested = false;
    // The click is due at 50 ms, well inside the 250 ms tick, so it is handled by the wait's own
    // event processing.
    QTimer::singleShot(50, form->BitBtn2, [this] { QTest::mouseClick(form->BitBtn2, Qt::LeftButton); });
    QElapsedTimer clock;
    clock.start();
    form->PulseWait();
    const auto elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(app::CancelRequested) << "the Cancel click was handled during the wait";
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Interval(), std::chrono::milliseconds(250));
}

TEST_F(WindowTest, PulseTimerThatCannotStartFailsAndStaysOff)
{
    Start();
    // A timer owned by a thread with no event loop cannot be started from here.
    QThread idle;
    form->Timer1->moveToThread(&idle);
    try {
        form->PulseWait();
        FAIL() << "the pulse wait must fail";
    } catch (const download::RunError& error) {
        // The same text later appears in the box with the period the rule adds (see the
        // automatic-run test).
        EXPECT_EQ(std::string(error.what()), "Not enough timers available");
    }
    EXPECT_FALSE(form->Timer1->Enabled());
}

TEST_F(WindowTest, FailureInsideTheAutomaticRunEndsInTheBoxAndTheWindowGoesOn)
{
    // With the port opening and the file present, showing the window starts the automatic run,
    // which reaches the pulse wait with a timer it cannot start.
    port.openResult = serial::OpenResult::Opened;
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    Create(folder.File("prog.hex"));
    QThread idle;
    form->Timer1->moveToThread(&idle);
    MessageBoxWatcher boxes;
    form->show();
    ASSERT_TRUE(WaitFor([&] { return !boxes.shown.empty(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Not enough timers available."});
    EXPECT_FALSE(app::Busy);
    EXPECT_GE(port.closes, 1) << "the run closes the port before the box";
    EXPECT_TRUE(form->isVisible());
    form->Edit2->clear();
    // Both are cleared so that the message seen next can only come from this click.
    app::FileFound = false;
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->Edit2->text(), "Cannot Read HEX file.") << "the window still answers commands";
}

TEST_F(WindowTest, NewMessageReplacesALongerOne)
{
    Start();
    form->Edit2->setText("A much longer message than the next one, far beyond the box.");
    // With no argument there is no file to read, so Write puts its read-failure message into the
    // box.
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(form->Edit2->text(), "Cannot Read HEX file.");
}

}  // namespace
}  // namespace apptest
