// Start-up of the form: the settings read, the saved port's rules, the first argument,
// and the Write it issues itself, against a recording view.
#include "FormTestSupport.h"

#include <algorithm>
#include <array>
#include <optional>

namespace formtest {
namespace {

// What the selector shows and the port the run uses for a saved value, by the rules:
// one of the six names, exactly so written, selects its item; a device path or a
// network port name is shown as it stands over position 0; anything else gives COM1.
struct Shown {
    int position;
    std::string text;
    std::string port;
};

Shown ModelOfSavedPort(const std::optional<std::string>& saved)
{
    const std::array<std::string, 6> names{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
    const std::string value = saved.value_or("COM1");
    for (std::size_t i = 0; i < names.size(); ++i)
        if (value == names[i])
            return {static_cast<int>(i), value, value};
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (value.starts_with("/dev/") || lower.starts_with("rfc2217://") || lower.starts_with("tcp://"))
        return {0, value, value};
    return {0, "COM1", "COM1"};
}

struct SavedPortCase {
    const char* name;
    std::optional<std::string> file;        // Loader.INI's contents; none: no file
    std::optional<std::string> portInFile;  // the value the file gives; none: no value
};

void PrintTo(const SavedPortCase& row, std::ostream* out)
{
    *out << row.name;
}

class SavedPort : public FormTest, public ::testing::WithParamInterface<SavedPortCase> {};

TEST_P(SavedPort, SelectsWhatTheRulesGive)
{
    const SavedPortCase& row = GetParam();
    if (row.file)
        WriteBytes(SettingsPath(), *row.file);
    Start();

    const Shown expected =
        ModelOfSavedPort(row.file ? row.portInFile.value_or("") : std::optional<std::string>{});
    EXPECT_EQ(view.portItem, expected.position);
    EXPECT_EQ(view.portText, expected.text);
    EXPECT_EQ(app::CurrentSetup.Port, expected.port);
    EXPECT_TRUE(port.opened.empty()) << "no file to write: no port is opened";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SavedPort,
    ::testing::Values(SavedPortCase{"NoFile", std::nullopt, std::nullopt},
                      SavedPortCase{"Com3", "[Setup]\r\nPort=COM3\r\n", "COM3"},
                      SavedPortCase{"Com6", "[Setup]\r\nPort=COM6\r\n", "COM6"},
                      SavedPortCase{"NamesInOtherCaseAndBlanks", "[setup]\r\n  PORT =  COM5 \r\n", "COM5"},
                      SavedPortCase{"LowerCaseValue", "[Setup]\r\nPort=com2\r\n", "com2"},
                      SavedPortCase{"Com7", "[Setup]\r\nPort=COM7\r\n", "COM7"},
                      SavedPortCase{"EmptyValue", "[Setup]\r\nPort=\r\n", ""},
                      SavedPortCase{"NoKey", "[Setup]\r\nSpeed=9600\r\n", std::nullopt},
                      SavedPortCase{"Device", "[Setup]\r\nPort=/dev/ttyUSB0\r\n", "/dev/ttyUSB0"},
                      SavedPortCase{"NetworkPort", "[Setup]\r\nPort=rfc2217://127.0.0.1:4000\r\n",
                                    "rfc2217://127.0.0.1:4000"}),
    [](const ::testing::TestParamInfo<SavedPortCase>& info) { return std::string(info.param.name); });

TEST_F(FormTest, StartUpShowsTheCaptionReadsThePortMapAndWritesNothing)
{
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM2\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n");
    Start();

    EXPECT_EQ(view.caption, "Quenlow Downloader");
    EXPECT_EQ(portMapsApplied, 1);
    EXPECT_EQ(ports.DevicePath("COM2"), "/dev/ttyACM0");
    ASSERT_NE(app::IniFile, nullptr);
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=COM2\r\n[Ports]\r\nCOM2=/dev/ttyACM0\r\n");
    EXPECT_FALSE(app::Busy);
}

TEST_F(FormTest, NoSettingsFileIsMadeByStartUp)
{
    Start();
    EXPECT_FALSE(fs::exists(SettingsPath()));
    EXPECT_NE(app::IniFile, nullptr);
}

TEST_F(FormTest, NoArgumentLeavesTheFileBoxEmptyAndCannotReadTheFile)
{
    Start();
    EXPECT_EQ(view.fileName, "");
    EXPECT_EQ(app::HexFileName, "");
    EXPECT_FALSE(app::FileFound);
    EXPECT_EQ(view.information, "Cannot Read HEX file.");
    EXPECT_EQ(view.hint, "No HEX file was named: give its path as the program's argument.")
        << "the reason is told in the tooltip";
    EXPECT_TRUE(port.opened.empty());
}

TEST_F(FormTest, AMissingFileIsNamedByItsFileNamePart)
{
    const std::string missing = folder.File("missing.hex");
    Start(missing);
    EXPECT_EQ(view.fileName, "missing.hex");
    EXPECT_EQ(app::HexFileName, missing);
    EXPECT_FALSE(app::FileFound);
    EXPECT_EQ(view.information, "Cannot Read HEX file.");
    EXPECT_TRUE(port.opened.empty());
}

TEST_F(FormTest, AFolderIsNoFile)
{
    Start(folder.File(""));
    EXPECT_FALSE(app::FileFound);
    EXPECT_EQ(view.information, "Cannot Read HEX file.");
}

TEST_F(FormTest, AFileThatComesLaterIsNotSeen)
{
    const std::string path = folder.File("late.hex");
    Start(path);
    WriteBytes(path, ":00000001FF\r\n");
    view.information.clear();
    form->BitBtn1Click();
    EXPECT_EQ(view.information, "Cannot Read HEX file.");
    EXPECT_TRUE(port.opened.empty());
}

// The steps in their order: caption, file name, port, one pump, then the look for the
// file and the Write, whose run opens the saved port.
TEST_F(FormTest, StartUpPumpsOnceAndThenWritesTheFile)
{
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM4\r\n");
    const std::string hex = HexFile();
    Create(hex);
    // The run searches until the user cancels it.
    std::optional<bool> foundAtFirstPump;
    std::size_t openedAtFirstPump = 0;
    view.onPump = [&] {
        if (!foundAtFirstPump) {
            foundAtFirstPump = app::FileFound;
            openedAtFirstPump = port.opened.size();
        }
        if (view.information == "Press RESET on the Target PIC.")
            form->BitBtn2Click();
    };
    ASSERT_TRUE(form->FirstActivation());
    form->StartUp();

    ASSERT_GE(view.log.size(), 4u);
    EXPECT_EQ(view.log[0], "caption Quenlow Downloader");
    EXPECT_EQ(view.log[1], "file image.hex");
    EXPECT_EQ(view.log[2], "select 3");
    EXPECT_EQ(view.log[3], "pump");
    EXPECT_EQ(foundAtFirstPump, false) << "the file is looked for after the pump";
    EXPECT_EQ(openedAtFirstPump, 0u);
    EXPECT_TRUE(app::FileFound);
    EXPECT_EQ(port.opened, std::vector<std::string>{"COM4"});
    EXPECT_EQ(view.information, "Search for bootloader Cancelled.");
}

TEST_F(FormTest, OnlyTheFirstActivationStartsUp)
{
    Create();
    EXPECT_TRUE(form->FirstActivation());
    EXPECT_FALSE(form->FirstActivation());
    EXPECT_FALSE(form->FirstActivation());
}

}  // namespace
}  // namespace formtest
