// Shutdown of the form: the port saved at every close, the settings object released,
// the port closed, and the close going ahead even when the file cannot be written.
#include "FormTestSupport.h"

namespace formtest {
namespace {

TEST_F(FormTest, CloseSavesThePortInANewFile)
{
    Start();
    view.UserCloses();

    EXPECT_TRUE(view.closed);
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM1\r\n");
    EXPECT_EQ(app::IniFile, nullptr);
    EXPECT_TRUE(app::CancelRequested);
    EXPECT_EQ(port.closes, 1);
}

TEST_F(FormTest, CloseSavesAPortTypedIntoTheSelectorAndKeepsOtherLines)
{
    WriteBytes(SettingsPath(), "; mine\r\n[Setup]\r\nPort=COM2\r\nSpeed=9600\r\n[Other]\r\nA=1\r\n");
    Start();
    view.portText = "COM9";
    form->ComboBox2Change();
    view.UserCloses();

    EXPECT_EQ(ReadBytes(SettingsPath()),
              "; mine\r\n[Setup]\r\nPort=COM9\r\nSpeed=9600\r\n[Other]\r\nA=1\r\n");
}

TEST_F(FormTest, ASecondCloseSavesNothingAgain)
{
    Start();
    view.UserCloses();
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM5\r\n");
    app::CurrentSetup.Port = "COM3";
    bool canClose = true;
    form->FormCloseQuery(canClose);

    EXPECT_TRUE(canClose);
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM5\r\n");
}

TEST_F(FormTest, AnUnwritableFileIsReportedAndTheCloseGoesAhead)
{
    fs::create_directory(SettingsPath());  // a folder bears the file's name
    Start();
    view.UserCloses();

    EXPECT_TRUE(view.closed);
    EXPECT_EQ(view.errorBoxes, std::vector<std::string>{"Unable to write to " + SettingsPath()});
    EXPECT_EQ(app::IniFile, nullptr);
}

TEST_F(FormTest, TheSessionEndIsAnsweredYesAfterSaving)
{
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM6\r\n");
    Start();
    EXPECT_TRUE(form->QuerySessionEnd());
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM6\r\n");
    EXPECT_EQ(app::IniFile, nullptr);
    EXPECT_FALSE(view.closed) << "the system, not the form, ends the program";
}

}  // namespace
}  // namespace formtest
