// Commands and keys of the window: Esc, F10, Enter routing on each control, the
// Close mnemonics, the tab order, and the port selector's change event.
#include "AppTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace apptest {
namespace {

using app::CancelRequested;
using app::CurrentSetup;

enum class Target {
    Cancel,
    Close,
    Selector,
    SelectorListOpen,
    Write,
    InformationWindow
};

struct KeyCase {
    const char* name;
    Target focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool cancels;
    bool writes;  // "Cannot Read HEX file." appears: no file was given
    bool closes;
    // The port text the selector and the setup hold after the key, and the one saved
    // at the next close; not checked when null.
    const char* portAfter = nullptr;
    const char* savedPort = nullptr;   // the settings file's port at start-up; none when null
    Qt::Key before = Qt::Key_unknown;  // pressed once just before the key
    // The keys come while the run started at start-up searches for a bootloader that
    // never answers; cancels then also says that the search ends.
    bool searching = false;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* SearchingText = "Press RESET on the Target PIC.";

// What the window showed right after a row's key.
struct Seen {
    bool cancelRequested = false;
    QString message;
    bool closed = false;
    bool listOpen = false;
    std::string selectorText;
    std::string port;
};

class KeyRouting : public WindowTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    QWidget* Focus(Target target)
    {
        switch (target) {
        case Target::Cancel: return form->BitBtn2;
        case Target::Close: return form->BitBtn3;
        case Target::Write: return form->BitBtn1;
        case Target::InformationWindow: return form->Edit2;
        case Target::Selector:
        case Target::SelectorListOpen: return form->ComboBox2;
        }
        return nullptr;
    }

    Seen PressKeys(const KeyCase& row)
    {
        Focus(row.focus)->setFocus();
        if (row.focus == Target::SelectorListOpen) {
            form->ComboBox2->showPopup();
            EXPECT_TRUE(WaitFor([this] { return form->ComboBox2->view()->isVisible(); }));
        }
        // A run keeps its message: it shows whether the search still goes on.
        if (!row.searching)
            form->Edit2->clear();
        CancelRequested = false;

        // Sent as the keyboard sends them: to the open list or to the focused control.
        if (row.before != Qt::Key_unknown)
            QTest::keyClick(static_cast<QWidget*>(nullptr), row.before);
        QTest::keyClick(static_cast<QWidget*>(nullptr), row.key, row.modifiers);
        // A mnemonic presses its button after a short delay.
        if (row.closes)
            WaitFor([this] { return !form->isVisible(); });
        else
            QTest::qWait(150);
        return Seen{CancelRequested,
                    form->Edit2->text(),
                    !form->isVisible(),
                    form->ComboBox2->view()->isVisible(),
                    form->ComboBox2->currentText().toStdString(),
                    CurrentSetup.Port};
    }
};

TEST_P(KeyRouting, KeyGivesItsCommand)
{
    const KeyCase& row = GetParam();
    if (row.savedPort)
        WriteBytes(SettingsPath(), std::string("[Setup]\r\nPort=") + row.savedPort + "\r\n");
    Seen seen;
    if (row.searching) {
        // The run holds the event loop until it ends: the keys come from its own pumps,
        // and the search has gone on when two more attempts follow them.
        port.openResult = serial::OpenResult::Opened;
        WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
        bool pressed = false;
        bool searchWentOn = false;
        std::size_t attemptsAtKey = 0;
        QTimer poke;
        poke.setInterval(5);
        QObject::connect(&poke, &QTimer::timeout, [&] {
            if (!pressed) {
                if (form->Edit2->text() != SearchingText)
                    return;
                pressed = true;
                seen = PressKeys(row);
                attemptsAtKey = port.writeCalls;
                return;
            }
            if (port.writeCalls < attemptsAtKey + 2)
                return;
            poke.stop();
            searchWentOn = app::Busy && form->Edit2->text() == SearchingText;
            form->BitBtn2->click();
        });
        poke.start();
        Start(folder.File("prog.hex"));  // returns when the run has ended
        poke.stop();
        ASSERT_TRUE(pressed) << "the search did not start";
        EXPECT_EQ(searchWentOn, !row.cancels);
        EXPECT_EQ(form->Edit2->text(), "Search for bootloader Cancelled.");
    } else {
        Start();
        seen = PressKeys(row);
        EXPECT_EQ(seen.message == "Cannot Read HEX file.", row.writes);
    }

    EXPECT_EQ(seen.cancelRequested, row.cancels);
    EXPECT_EQ(seen.closed, row.closes);
    if (row.focus == Target::SelectorListOpen) {
        EXPECT_FALSE(seen.listOpen) << "the key closes the list";
    }
    if (row.portAfter) {
        EXPECT_EQ(seen.selectorText, row.portAfter);
        EXPECT_EQ(seen.port, row.portAfter);
        CloseWindow();
        EXPECT_EQ(ReadBytes(SettingsPath()), std::string("[Setup]\r\nPort=") + row.portAfter + "\r\n");
    }
}

constexpr auto None = Qt::NoModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRouting,
    ::testing::Values(
        KeyCase{"EscOnCancel", Target::Cancel, Qt::Key_Escape, None, true, false, false},
        KeyCase{"EscInSelector", Target::Selector, Qt::Key_Escape, None, true, false, false},
        KeyCase{"ShiftEsc", Target::Write, Qt::Key_Escape, Shift, true, false, false},
        KeyCase{"CtrlEsc", Target::Selector, Qt::Key_Escape, Ctrl, true, false, false},
        KeyCase{"EscWithListOpen", Target::SelectorListOpen, Qt::Key_Escape, None, true, false, false},
        KeyCase{"F10", Target::Cancel, Qt::Key_F10, None, false, true, false},
        KeyCase{"ShiftF10", Target::Close, Qt::Key_F10, Shift, false, true, false},
        KeyCase{"CtrlF10", Target::Selector, Qt::Key_F10, Ctrl, false, true, false},
        KeyCase{"AltF10", Target::Write, Qt::Key_F10, Alt, false, true, false},
        KeyCase{"EnterOnCancel", Target::Cancel, Qt::Key_Return, None, true, false, false},
        KeyCase{"EnterOnWrite", Target::Write, Qt::Key_Return, None, false, true, false},
        KeyCase{"KeypadEnterOnWrite", Target::Write, Qt::Key_Enter, Qt::KeypadModifier, false, true, false},
        KeyCase{"EnterOnClose", Target::Close, Qt::Key_Return, None, true, false, true},
        KeyCase{"EnterInSelectorListClosed", Target::Selector, Qt::Key_Return, None, false, true, false},
        // Enter on the open list only closes it; an item the arrows moved to is taken,
        // which changes the text: a port change, which cancels.
        KeyCase{"EnterWithListOpen", Target::SelectorListOpen, Qt::Key_Return, None, false, false, false,
                "COM1"},
        KeyCase{"EnterWithListOpenDuringASearch", Target::SelectorListOpen, Qt::Key_Return, None, false,
                false, false, "COM1", nullptr, Qt::Key_unknown, true},
        KeyCase{"EnterWithListOpenOnADevicePath", Target::SelectorListOpen, Qt::Key_Return, None, false,
                false, false, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        KeyCase{"EnterWithListOpenAfterDownDuringASearch", Target::SelectorListOpen, Qt::Key_Return, None,
                true, false, false, "COM2", nullptr, Qt::Key_Down, true},
        KeyCase{"EnterWithListOpenAfterDownOnADevicePath", Target::SelectorListOpen, Qt::Key_Return, None,
                true, false, false, "COM2", "/dev/ttyUSB0", Qt::Key_Down},
        KeyCase{"EnterInInformationWindow", Target::InformationWindow, Qt::Key_Return, None, false, true,
                false},
        KeyCase{"ShiftEnterOnCancel", Target::Cancel, Qt::Key_Return, Shift, false, false, false},
        KeyCase{"CtrlEnterOnWrite", Target::Write, Qt::Key_Return, Ctrl, false, false, false},
        KeyCase{"AltEnterOnClose", Target::Close, Qt::Key_Return, Alt, false, false, false},
        KeyCase{"ShiftKeypadEnterInSelector", Target::Selector, Qt::Key_Enter, Shift | Qt::KeypadModifier,
                false, false, false},
        KeyCase{"AltC", Target::Selector, Qt::Key_C, Alt, true, false, true},
        KeyCase{"AltShiftC", Target::Selector, Qt::Key_C, Alt | Shift, true, false, true},
        KeyCase{"AltShiftCOnAButton", Target::Cancel, Qt::Key_C, Alt | Shift, true, false, true},
        KeyCase{"CtrlAltCClosesNothing", Target::Cancel, Qt::Key_C, Ctrl | Alt, false, false, false},
        KeyCase{"COnAButton", Target::Write, Qt::Key_C, None, true, false, true},
        KeyCase{"CInSelectorIsText", Target::Selector, Qt::Key_C, None, true, false, false},
        KeyCase{"OtherKey", Target::Cancel, Qt::Key_F9, None, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing sets CancelRequested (shutdown runs); a C typed into the selector is a
// port change, which sets it too.

TEST_F(WindowTest, TabCyclesCancelCloseSelectorWrite)
{
    Start();
    ASSERT_EQ(QApplication::focusWidget(), form->BitBtn2);
    std::vector<QWidget*> seen;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Tab);
        seen.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(seen, (std::vector<QWidget*>{form->BitBtn3, form->ComboBox2, form->BitBtn1, form->BitBtn2}));
}

TEST_F(WindowTest, RightAfterStartupEnterCancelsAndAfterAClickIntoTheSelectorItWrites)
{
    Start();
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    EXPECT_TRUE(CancelRequested);
    EXPECT_EQ(form->Edit2->text(), "Cannot Read HEX file.");  // from start-up only
    form->Edit2->clear();
    QTest::mouseClick(form->ComboBox2->lineEdit(), Qt::LeftButton);
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    EXPECT_EQ(form->Edit2->text(), "Cannot Read HEX file.");
}

TEST_F(WindowTest, TypedPortNameReachesTheSetupAtOnceAndIsSavedAtClose)
{
    Start();
    form->ComboBox2->setFocus();
    form->ComboBox2->lineEdit()->selectAll();
    std::vector<std::string> afterEachKey;
    for (char c : std::string("COM7")) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), c);
        afterEachKey.push_back(CurrentSetup.Port);
    }
    // "C" completes to "COM1" inline; the completed tail is selected, so "7" replaces "1".
    EXPECT_EQ(afterEachKey, (std::vector<std::string>{"COM1", "COM1", "COM1", "COM7"}));
    EXPECT_EQ(form->ComboBox2->currentText(), "COM7");
    EXPECT_TRUE(CancelRequested);

    CloseWindow();
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM7\r\n");

    // The next start of the program does not take a name outside the list.
    app::ResetSharedState();
    Start();
    EXPECT_EQ(CurrentSetup.Port, "COM1");
    EXPECT_EQ(form->ComboBox2->currentText(), "COM1");
}

TEST_F(WindowTest, DeletingTheWholeTextEmptiesThePortName)
{
    Start();
    form->ComboBox2->setFocus();
    form->ComboBox2->lineEdit()->selectAll();
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Delete);
    EXPECT_EQ(CurrentSetup.Port, "");
    CloseWindow();
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=\r\n");
}

TEST_F(WindowTest, PickingAnotherItemChangesThePort)
{
    Start();
    form->ComboBox2->setFocus();
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Down);  // a pick by keyboard
    EXPECT_EQ(CurrentSetup.Port, "COM2");
    EXPECT_TRUE(CancelRequested);

    CancelRequested = false;
    form->ComboBox2->showPopup();
    ASSERT_TRUE(WaitFor([this] { return form->ComboBox2->view()->isVisible(); }));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Down);
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    EXPECT_TRUE(CancelRequested);
    EXPECT_EQ(CurrentSetup.Port, "COM3");
    EXPECT_EQ(form->ComboBox2->currentText(), "COM3");
}

// Clicking the port already shown is a pick like any other: it runs the port change.
TEST_F(WindowTest, PickingTheItemAlreadyShownCountsAsAPick)
{
    Start();
    form->ComboBox2->setFocus();
    ASSERT_EQ(form->ComboBox2->currentText(), "COM1");
    QAbstractItemView* list = form->ComboBox2->view();
    const auto clickFirstItem = [this, list] {
        form->ComboBox2->showPopup();
        ASSERT_TRUE(WaitFor([list] { return list->isVisible(); }));
        const QRect item = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
        EXPECT_TRUE(WaitFor([list] { return !list->isVisible(); }));
    };

    CancelRequested = false;
    CurrentSetup.Port.clear();
    clickFirstItem();
    EXPECT_TRUE(CancelRequested);
    EXPECT_EQ(CurrentSetup.Port, "COM1");

    // A typed name, then a click on the list's item of the same text: the typing
    // changed the port, and the pick, a later input, counts on its own.
    form->ComboBox2->lineEdit()->selectAll();
    QTest::keyClicks(static_cast<QWidget*>(nullptr), "COM1");
    CancelRequested = false;
    CurrentSetup.Port.clear();
    clickFirstItem();
    EXPECT_TRUE(CancelRequested);
    EXPECT_EQ(CurrentSetup.Port, "COM1");
}

TEST_F(WindowTest, CancelButtonSetsTheFlagOnly)
{
    Start();
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    EXPECT_TRUE(CancelRequested);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(WindowTest, CloseButtonClosesThroughShutdown)
{
    Start();
    QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(app::IniFile, nullptr);
    EXPECT_EQ(port.closes, 1);
    EXPECT_TRUE(fs::exists(SettingsPath()));
}

TEST_F(WindowTest, OneKeyPressGivesOneCommandWhereverTheFocusIs)
{
    // F10 is passed on from the focused control to its parents; it must still start one run.
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    Start(folder.File("prog.hex"));
    ASSERT_EQ(port.opened.size(), 1u);
    std::size_t expected = 1;
    for (QWidget* focus :
         std::initializer_list<QWidget*>{form->BitBtn2, form->ComboBox2, form->Edit2, form->BitBtn1}) {
        focus->setFocus();
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_F10, Qt::ShiftModifier);
        EXPECT_EQ(port.opened.size(), ++expected) << focus->metaObject()->className();
    }
    for (QWidget* focus : std::initializer_list<QWidget*>{form->BitBtn1, form->ComboBox2}) {
        focus->setFocus();
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
        EXPECT_EQ(port.opened.size(), ++expected) << "Enter in " << focus->metaObject()->className();
    }
}

}  // namespace
}  // namespace apptest
