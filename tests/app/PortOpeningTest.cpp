// The opening of the port as the window's download shows it: each opening step that
// fails on the device leaves its own text in the information window, moves no modem
// line, sends nothing and lets the device go; a network server that does not answer
// leaves the window's Cancel and close working while the port waits for it.
#include "AppTestSupport.h"

#include "app/qt/SegmentedProgressBar.h"
#include "serial/ComPort.h"
#include "tests/serial/FaultyPlatform.h"
#include "tests/support/FullBacklogListener.h"
#include "tests/support/PseudoTerminal.h"

#include <QTest>

#include <cerrno>

namespace apptest {
namespace {

using serial_test::Call;
using serial_test::FaultyPlatform;

struct OpeningStepCase {
    const char* name;
    Call call;  // the system call that fails
    int error;
    int occurrence;  // which call of that kind, from 1
    std::string message;
};

void PrintTo(const OpeningStepCase& c, std::ostream* os)
{
    *os << c.name;
}

// The window over the real port on a pseudo-terminal, the settings file mapping COM1
// to it, and a platform that fails the row's call.
class OpeningStepFailure : public ::testing::TestWithParam<OpeningStepCase> {
protected:
    void SetUp() override { app::ResetSharedState(); }
    void TearDown() override
    {
        form.reset();
        app::ResetSharedState();
    }

    TempFolder folder;
    test_support::PseudoTerminal line;
    FaultyPlatform platform;
    serial::ComPort port{platform};
    std::unique_ptr<app::TMainWindow> form;
};

TEST_P(OpeningStepFailure, ShowsItsMessageAndReleasesTheDevice)
{
    const OpeningStepCase& row = GetParam();
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    WriteBytes(folder.File("Loader.INI"),
               "[Setup]\r\nPort=COM1\r\n[Ports]\r\nCOM1=" + line.SlavePath() + "\r\n");
    platform.FailOn(row.call, row.error, row.occurrence);

    app::TProgramSite site;
    site.executablePath = folder.File("downloader");
    site.firstArgument = folder.File("prog.hex");
    site.applyPortMap = [this](const serial::PortMap& map) { port.SetPortMap(map); };
    form = std::make_unique<app::TMainWindow>(port, std::move(site));
    form->show();
    // Start-up runs the whole download in one event: once it has made the settings
    // object, the run has returned.
    ASSERT_TRUE(WaitFor([] { return app::IniFile != nullptr; })) << "start-up did not run";
    QApplication::processEvents();

    EXPECT_EQ(platform.Count(Call::Open), 1) << "the device was not reached";
    EXPECT_EQ(form->Edit2->text().toStdString(), row.message);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_FALSE(app::Busy);
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_EQ(platform.OpenDescriptors(), 0) << "the device opened for the failed step is still held";
    EXPECT_EQ(platform.Count(Call::Write), 0) << "bytes went to a port that did not open";
    for (const serial_test::LineCall& call : platform.LineCalls())
        EXPECT_EQ(call.call, Call::LowerLines) << "a modem line was raised";
}

INSTANTIATE_TEST_SUITE_P(EachStep, OpeningStepFailure,
                         ::testing::Values(OpeningStepCase{"SettingsUnreadable", Call::GetAttributes, EIO, 1,
                                                           "Read port parameters ERROR."},
                                           OpeningStepCase{"SettingsRefused", Call::SetAttributes, EINVAL, 1,
                                                           "Write port parameters ERROR."},
                                           OpeningStepCase{"TimingRefused", Call::SetAttributes, EINVAL, 2,
                                                           "Timeout ERROR."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window over the real port, its saved port a network server whose connection
// is neither accepted nor refused, so that the opening waits out its limit of 3 s.
class UnansweredNetworkPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        app::ResetSharedState();
        WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
        WriteBytes(folder.File("Loader.INI"), "[Setup]\r\nPort=" + server.Name() + "\r\n");
        app::TProgramSite site;
        site.executablePath = folder.File("downloader");
        site.firstArgument = folder.File("prog.hex");
        form = std::make_unique<app::TMainWindow>(port, std::move(site));
    }
    void TearDown() override
    {
        form.reset();
        app::ResetSharedState();
    }

    // Runs `during` once, 300 ms after the window shows: well inside the opening.
    void During(const std::function<void()>& during)
    {
        QTimer::singleShot(300, form.get(), [this, during] {
            busyThen = app::Busy;
            during();
        });
        form->show();
    }

    TempFolder folder;
    test_support::FullBacklogListener server;
    serial::ComPort port;
    std::unique_ptr<app::TMainWindow> form;
    bool busyThen = false;  // the run was under way when the event came
};

TEST_F(UnansweredNetworkPort, CancelDuringTheOpeningEndsTheRunAsCancelled)
{
    During([this] { QTest::mouseClick(form->BitBtn2, Qt::LeftButton); });
    ASSERT_TRUE(WaitFor([] { return app::IniFile != nullptr; })) << "start-up did not run";
    QApplication::processEvents();

    EXPECT_TRUE(busyThen) << "the Cancel was handled only after the opening";
    EXPECT_EQ(form->Edit2->text().toStdString(), "Write Cancelled.");
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_FALSE(app::Busy);
    EXPECT_FALSE(port.HoldsPort());
}

TEST_F(UnansweredNetworkPort, CloseDuringTheOpeningEndsTheRunThenTheWindow)
{
    During([this] { form->close(); });
    ASSERT_TRUE(WaitFor([this] { return busyThen && !app::Busy && !form->isVisible(); }))
        << "the window did not close";

    EXPECT_TRUE(busyThen) << "the close was handled only after the opening";
    EXPECT_EQ(form->Edit2->text().toStdString(), "Write Cancelled.");
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_EQ(ReadBytes(folder.File("Loader.INI")), "[Setup]\r\nPort=" + server.Name() + "\r\n");
}

}  // namespace
}  // namespace apptest
