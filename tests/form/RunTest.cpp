// The form during a download run: a close that comes through one of the run's pumps,
// the commands given meanwhile, and the pulse wait.
#include "FormTestSupport.h"

namespace formtest {
namespace {

constexpr const char* Searching = "Press RESET on the Target PIC.";

class DuringRun : public FormTest {
protected:
    // Starts with a file to write on COM2 and plays action at the search's first pump;
    // a cancel after a few more pumps ends a run that the action left going.
    void StartAndDuringSearch(const std::function<void()>& action)
    {
        WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM2\r\n");
        Create(HexFile());
        view.onPump = [this, action] {
            if (view.information != Searching)
                return;
            if (++searchPumps == 1)
                action();
            else if (searchPumps == 3)
                app::CancelRequested = true;
        };
        ASSERT_TRUE(form->FirstActivation());
        form->StartUp();
    }

    int searchPumps = 0;
};

TEST_F(DuringRun, ACloseSavesAtOnceAndClosesWhenTheRunHasEnded)
{
    bool closedInPump = true;
    StartAndDuringSearch([this, &closedInPump] {
        view.UserCloses();
        closedInPump = view.closed;
        // Shutdown has run inside the pump.
        EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM2\r\n");
        EXPECT_EQ(app::IniFile, nullptr);
        EXPECT_TRUE(app::CancelRequested);
    });

    EXPECT_FALSE(closedInPump) << "the window stays until the run has returned";
    EXPECT_EQ(searchPumps, 1) << "the close cancels the run";
    EXPECT_EQ(view.information, "Search for bootloader Cancelled.");
    EXPECT_EQ(view.closeRequests, 1) << "the form closes the window once, after the run";
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(app::Busy);
}

TEST_F(DuringRun, ACloseBeforeTheWriteKeepsItFromRunning)
{
    Create(HexFile());
    // Start-up's own pump comes before its Write.
    int pumps = 0;
    view.onPump = [this, &pumps] {
        if (++pumps == 1)
            view.UserCloses();
    };
    ASSERT_TRUE(form->FirstActivation());
    form->StartUp();

    EXPECT_EQ(pumps, 1) << "no run after the close";
    EXPECT_TRUE(port.opened.empty());
    EXPECT_EQ(view.information, "");
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM1\r\n");
}

struct CommandCase {
    const char* name;
    std::function<void(app::TMainForm&, RecordingView&)> command;
    bool cancels;
    std::string portAfter;
};

void PrintTo(const CommandCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandDuringRun : public DuringRun, public ::testing::WithParamInterface<CommandCase> {};

// Write and F10 return at once during a run; Cancel, Esc and a port change only set
// the flag that the run tests; the change takes the selector's text.
TEST_P(CommandDuringRun, ActsAsItsRuleSays)
{
    const CommandCase& row = GetParam();
    std::string informationAfter;
    StartAndDuringSearch([&] {
        row.command(*form, view);
        informationAfter = view.information;
    });

    EXPECT_EQ(informationAfter, Searching) << "nothing visible happens at once";
    EXPECT_EQ(port.opened, std::vector<std::string>{"COM2"}) << "one run, one opening";
    EXPECT_EQ(searchPumps, row.cancels ? 1 : 3);
    EXPECT_EQ(view.information, "Search for bootloader Cancelled.");
    EXPECT_EQ(app::CurrentSetup.Port, row.portAfter);
    EXPECT_FALSE(view.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandDuringRun,
    ::testing::Values(CommandCase{"Write", [](app::TMainForm& form, RecordingView&) { form.BitBtn1Click(); },
                                  false, "COM2"},
                      CommandCase{"F10",
                                  [](app::TMainForm& form, RecordingView&) {
                                      int key = app::KeyF10;
                                      form.FormKeyDown(key);
                                  },
                                  false, "COM2"},
                      CommandCase{"Cancel", [](app::TMainForm& form, RecordingView&) { form.BitBtn2Click(); },
                                  true, "COM2"},
                      CommandCase{"Esc",
                                  [](app::TMainForm& form, RecordingView&) {
                                      int key = app::KeyEscape;
                                      form.FormKeyDown(key);
                                  },
                                  true, "COM2"},
                      CommandCase{"OtherKey",
                                  [](app::TMainForm& form, RecordingView&) {
                                      int key = 0x43;  // C
                                      form.FormKeyDown(key);
                                  },
                                  false, "COM2"},
                      CommandCase{"PortChange",
                                  [](app::TMainForm& form, RecordingView& view) {
                                      view.portText = "COM5";
                                      form.ComboBox2Change();
                                  },
                                  true, "COM5"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(FormTest, PulseWaitLastsUntilTheTickAndHandlesEventsMeanwhile)
{
    Create();
    view.ticksAfterWaits = 3;
    view.onWait = [this] {
        if (view.waits == 2)
            form->BitBtn2Click();
    };
    app::CancelRequested = false;
    form->PulseWait();

    EXPECT_EQ(view.waits, 3) << "the wait ends at the timer's first tick";
    EXPECT_FALSE(view.timerOn);
    EXPECT_TRUE(app::CancelRequested) << "the Cancel click was handled during the wait";
    EXPECT_EQ(view.log, (std::vector<std::string>{"timer on", "timer off"}));
}

TEST_F(FormTest, PulseWaitWithoutATimerFailsAndLeavesItOff)
{
    Create();
    view.timerRefused = true;
    try {
        form->PulseWait();
        ADD_FAILURE() << "the wait went on without a timer";
    } catch (const download::RunError& error) {
        EXPECT_STREQ(error.what(), "Not enough timers available");
    }
    EXPECT_FALSE(view.timerOn);
    EXPECT_EQ(view.waits, 0);
}

TEST_F(FormTest, AFailureOfAHandlerEndsInTheErrorBox)
{
    Create();
    form->Guarded([] { throw download::RunError("Not enough timers available"); });
    EXPECT_EQ(view.errorBoxes, std::vector<std::string>{"Not enough timers available"});
}

}  // namespace
}  // namespace formtest
