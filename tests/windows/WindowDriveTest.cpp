// The real downloader.exe, driven from outside as a user drives it: the download, the
// keys, the port typed and saved at close, the messages of a missing file and of a
// port that cannot be opened, a close during the writing, and the error box.
// scripts/lib/windows.sh runs it on a virtual display with the far ends of FarEnds.
#include "tests/windows/WindowDriver.h"

#include "app/win32/ControlIds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace windows_drive {
namespace {

using namespace app::win32;

// The far ends that the script puts behind the ports.
namespace FarEnds {
constexpr const char* Answering = "COM1";  // bootsim, comparing what it gets with the sample
constexpr const char* Silent = "COM2";     // bootsim that never answers: the search goes on
constexpr const char* Slow = "COM3";       // bootsim at the line's pace, with slow flash writes
}  // namespace FarEnds

constexpr const char* PressReset = "Press RESET on the Target PIC.";
constexpr const char* SearchCancelled = "Search for bootloader Cancelled.";
constexpr const char* CannotRead = "Cannot Read HEX file.";
constexpr const char* OpenPortError = "Open port ERROR.";
constexpr const char* Writing = "Writing.";
constexpr const char* WrittenCorrectly = "File Written Correctly.";
// The run's first message comes after its 250 ms pulse: a Write that did start shows by then.
constexpr auto NoRunShownWithin = 1500ms;
constexpr auto DownloadLimit = 120s;

std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string SettingsWithPort(const std::string& port)
{
    return "[Setup]\r\nPort=" + port + "\r\n";
}

class WindowDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string executable = FromEnvironment("DOWNLOADER_WINDOW_EXE");
        sampleHex_ = FromEnvironment("DOWNLOADER_SAMPLE_HEX");
        ASSERT_FALSE(executable.empty()) << "DOWNLOADER_WINDOW_EXE names downloader.exe";
        ASSERT_FALSE(sampleHex_.empty()) << "DOWNLOADER_SAMPLE_HEX names the HEX file to download";
        copy_ = std::make_unique<TProgramCopy>(executable);
        ASSERT_TRUE(copy_->Copied()) << "cannot copy " << executable;
    }

    // Starts the copy with its own settings file; true once its window is up.
    bool Start(const std::string& settings, const std::string& argument)
    {
        copy_->WriteSettings(settings);
        window_ = std::make_unique<TDrivenWindow>(*copy_, argument);
        return window_->FindWindow();
    }

    std::string MissingFile() const { return copy_->Folder() + "\\none.hex"; }

    TDrivenWindow& W() { return *window_; }

    bool FocusIs(int id) { return W().Focus() == W().Control(id); }
    bool FocusInSelector()
    {
        const HWND focus = W().Focus();
        const HWND selector = W().Control(IdComboBox2);
        return focus != nullptr && (focus == selector || ::IsChild(selector, focus));
    }

    // Closes by the close box's message and expects the program to end well.
    void CloseAndExpectExit()
    {
        W().PostClose();
        EXPECT_EQ(W().WaitForExit(), std::optional<DWORD>(0));
    }

    std::string sampleHex_;
    std::unique_ptr<TProgramCopy> copy_;
    std::unique_ptr<TDrivenWindow> window_;
};

TEST_F(WindowDrive, WholeDownloadThroughCom1)
{
    ASSERT_TRUE(Start(SettingsWithPort(FarEnds::Answering), sampleHex_));
    int highest = 0;
    const bool written = W().WaitUntil(
        [&] {
            highest = std::max(highest, W().ProgressPosition());
            return W().Text(IdEdit2) == WrittenCorrectly;
        },
        DownloadLimit);
    ASSERT_TRUE(written) << "the information window reads " << W().Text(IdEdit2);
    EXPECT_EQ(W().Text(IdEdit1), "sample.hex");
    // The run sets 100 just before its message and 0 just after.
    EXPECT_EQ(W().ProgressPosition(), 0);
    EXPECT_GT(highest, 0);
    EXPECT_LE(highest, 100);
    EXPECT_EQ(W().Selection(), 0);
    CloseAndExpectExit();
    EXPECT_EQ(copy_->ReadSettings(), SettingsWithPort(FarEnds::Answering));
}

TEST_F(WindowDrive, EscDuringTheSearchCancelsItAndF10SearchesAgain)
{
    ASSERT_TRUE(Start(SettingsWithPort(FarEnds::Silent), sampleHex_));
    ASSERT_TRUE(W().WaitForInformation(PressReset)) << W().Text(IdEdit2);
    EXPECT_EQ(W().Selection(), 1);
    W().PressKey(VK_ESCAPE);
    ASSERT_TRUE(W().WaitForInformation(SearchCancelled)) << W().Text(IdEdit2);
    EXPECT_EQ(W().ProgressPosition(), 0);

    W().PressKey(VK_F10);
    ASSERT_TRUE(W().WaitForInformation(PressReset)) << W().Text(IdEdit2);
    // With a modifier Esc still cancels.
    W().PressKey(VK_ESCAPE, false, true);
    ASSERT_TRUE(W().WaitForInformation(SearchCancelled)) << W().Text(IdEdit2);
    CloseAndExpectExit();
}

TEST_F(WindowDrive, EnterPressesTheFocusedButton)
{
    ASSERT_TRUE(Start(SettingsWithPort(FarEnds::Silent), sampleHex_));
    ASSERT_TRUE(W().WaitForInformation(PressReset)) << W().Text(IdEdit2);
    // Cancel has the focus from the first activation.
    ASSERT_TRUE(FocusIs(IdBitBtn2));
    W().PressKey(VK_RETURN);
    ASSERT_TRUE(W().WaitForInformation(SearchCancelled)) << W().Text(IdEdit2);

    // Tab: Cancel, Close, the port selector, Write.
    for (const int next : {IdBitBtn3, IdComboBox2, IdBitBtn1}) {
        W().PressKey(VK_TAB);
        ASSERT_TRUE(W().WaitUntil([&] { return next == IdComboBox2 ? FocusInSelector() : FocusIs(next); }))
            << "no focus on control " << next;
    }
    W().PressKey(VK_RETURN);
    ASSERT_TRUE(W().WaitForInformation(PressReset)) << W().Text(IdEdit2);
    W().PressKey(VK_ESCAPE);
    ASSERT_TRUE(W().WaitForInformation(SearchCancelled)) << W().Text(IdEdit2);

    // From Write, Tab wraps round to Cancel.
    W().PressKey(VK_TAB);
    ASSERT_TRUE(W().WaitUntil([&] { return FocusIs(IdBitBtn2); }));
    W().PressKey(VK_TAB);
    ASSERT_TRUE(W().WaitUntil([&] { return FocusIs(IdBitBtn3); }));
    W().PressKey(VK_RETURN);
    EXPECT_EQ(W().WaitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(copy_->ReadSettings(), SettingsWithPort(FarEnds::Silent));
}

TEST_F(WindowDrive, EnterInThePortSelectorClosesAnOpenListOrPressesWrite)
{
    ASSERT_TRUE(Start(SettingsWithPort(FarEnds::Silent), sampleHex_));
    ASSERT_TRUE(W().WaitForInformation(PressReset)) << W().Text(IdEdit2);
    W().PressKey(VK_ESCAPE);
    ASSERT_TRUE(W().WaitForInformation(SearchCancelled)) << W().Text(IdEdit2);

    W().PressKey(VK_TAB);
    W().PressKey(VK_TAB);
    ASSERT_TRUE(W().WaitUntil([&] { return FocusInSelector(); }));
    W().PressKey(VK_F4);
    ASSERT_TRUE(W().WaitUntil([&] { return W().ListOpen(); }));
    W().PressKey(VK_RETURN);
    ASSERT_TRUE(W().WaitUntil([&] { return !W().ListOpen(); }));
    EXPECT_FALSE(W().WaitForInformation(PressReset, NoRunShownWithin))
        << "Enter in the open list pressed Write";
    EXPECT_EQ(W().Text(IdComboBox2), FarEnds::Silent);

    W().PressKey(VK_RETURN);
    ASSERT_TRUE(W().WaitForInformation(PressReset)) << W().Text(IdEdit2);
    W().PressKey(VK_ESCAPE);
    ASSERT_TRUE(W().WaitForInformation(SearchCancelled)) << W().Text(IdEdit2);
    CloseAndExpectExit();
}

// --- A port typed into the selector, saved by every way of closing ---

enum class CloseBy {
    AltC,
    COnAButton,
    EnterOnClose,
    CloseButton,
    CloseBox
};

struct TypedPortRow {
    const char* name;
    const char* typed;
    CloseBy close;
};

const TypedPortRow TypedPortRows[] = {
    {"AltCInTheSelector", "COM7", CloseBy::AltC},     {"COnWrite", "COM2", CloseBy::COnAButton},
    {"EnterOnClose", "COM12", CloseBy::EnterOnClose}, {"CloseButtonClicked", "COM5", CloseBy::CloseButton},
    {"CloseBox", "COM9", CloseBy::CloseBox},
};

void PrintTo(const TypedPortRow& row, std::ostream* out)
{
    *out << row.name;
}

class TypedPortSaved : public WindowDrive, public ::testing::WithParamInterface<TypedPortRow> {};

TEST_P(TypedPortSaved, AtClose)
{
    const TypedPortRow& row = GetParam();
    ASSERT_TRUE(Start(SettingsWithPort("COM3"), MissingFile()));
    ASSERT_TRUE(W().WaitForInformation(CannotRead)) << W().Text(IdEdit2);
    EXPECT_EQ(W().Selection(), 2);

    W().PressKey(VK_TAB);
    W().PressKey(VK_TAB);
    ASSERT_TRUE(W().WaitUntil([&] { return FocusInSelector(); }));
    W().TypeText(row.typed);
    ASSERT_TRUE(W().WaitUntil([&] { return W().Text(IdComboBox2) == row.typed; })) << W().Text(IdComboBox2);

    switch (row.close) {
    case CloseBy::AltC: W().PressKey('C', true); break;
    case CloseBy::COnAButton:
        W().PressKey(VK_TAB);
        ASSERT_TRUE(W().WaitUntil([&] { return FocusIs(IdBitBtn1); }));
        W().PressKey('C');
        break;
    case CloseBy::EnterOnClose:
        W().PressKey(VK_TAB, false, true);
        ASSERT_TRUE(W().WaitUntil([&] { return FocusIs(IdBitBtn3); }));
        W().PressKey(VK_RETURN);
        break;
    case CloseBy::CloseButton: W().Click(IdBitBtn3); break;
    case CloseBy::CloseBox: W().PostClose(); break;
    }
    EXPECT_EQ(W().WaitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(copy_->ReadSettings(), SettingsWithPort(row.typed));
}

INSTANTIATE_TEST_SUITE_P(WindowDrive, TypedPortSaved, ::testing::ValuesIn(TypedPortRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The message of a Write that finds no HEX file ---

enum class Argument {
    MissingFile,
    Folder,
    None
};

struct NoFileRow {
    const char* name;
    Argument argument;
    const char* fileNameShown;  // none: the last part of the folder's path
};

void PrintTo(const NoFileRow& row, std::ostream* out)
{
    *out << row.name;
}

const NoFileRow NoFileRows[] = {
    {"MissingFile", Argument::MissingFile, "none.hex"},
    {"FolderForFile", Argument::Folder, nullptr},
    {"NoArgument", Argument::None, ""},
};

class NoHexFile : public WindowDrive, public ::testing::WithParamInterface<NoFileRow> {};

// The silent target's port is the saved one: a Write that wrongly opened it would
// show "Press RESET on the Target PIC." instead.
TEST_P(NoHexFile, CannotReadAtStartUpAndOnEachWrite)
{
    const NoFileRow& row = GetParam();
    std::string argument;
    if (row.argument == Argument::MissingFile)
        argument = MissingFile();
    else if (row.argument == Argument::Folder)
        argument = copy_->Folder();
    ASSERT_TRUE(Start(SettingsWithPort(FarEnds::Silent), argument));
    ASSERT_TRUE(W().WaitForInformation(CannotRead)) << W().Text(IdEdit2);
    const std::string shown =
        row.fileNameShown ? row.fileNameShown : argument.substr(argument.rfind('\\') + 1);
    EXPECT_EQ(W().Text(IdEdit1), shown);
    EXPECT_EQ(W().ProgressPosition(), 0);

    // Each Write gives the message again: F10, and the Write button.
    const auto clearInformation = [&] {
        ::SendMessageTimeoutA(W().Control(IdEdit2), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""),
                              SMTO_ABORTIFHUNG, 2000, nullptr);
    };
    clearInformation();
    W().PressKey(VK_F10);
    EXPECT_TRUE(W().WaitForInformation(CannotRead)) << "after F10: " << W().Text(IdEdit2);
    clearInformation();
    W().Click(IdBitBtn1);
    EXPECT_TRUE(W().WaitForInformation(CannotRead)) << "after Write: " << W().Text(IdEdit2);
    EXPECT_FALSE(W().WaitForInformation(PressReset, NoRunShownWithin));
    CloseAndExpectExit();
}

INSTANTIATE_TEST_SUITE_P(WindowDrive, NoHexFile, ::testing::ValuesIn(NoFileRows),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A port that cannot be opened, typed into the selector ---

struct PortRow {
    const char* name;
    const char* typed;  // empty: the selector's text deleted
};

void PrintTo(const PortRow& row, std::ostream* out)
{
    *out << row.name;
}

const PortRow UnopenablePortRows[] = {
    {"NoSuchPort", "COM77"},
    {"EmptyPortName", ""},
};

class UnopenablePort : public WindowDrive, public ::testing::WithParamInterface<PortRow> {};

TEST_P(UnopenablePort, GivesOpenPortErrorAndIsSavedAtClose)
{
    const PortRow& row = GetParam();
    ASSERT_TRUE(Start(SettingsWithPort(FarEnds::Silent), sampleHex_));
    ASSERT_TRUE(W().WaitForInformation(PressReset)) << W().Text(IdEdit2);
    W().PressKey(VK_ESCAPE);
    ASSERT_TRUE(W().WaitForInformation(SearchCancelled)) << W().Text(IdEdit2);

    W().PressKey(VK_TAB);
    W().PressKey(VK_TAB);
    ASSERT_TRUE(W().WaitUntil([&] { return FocusInSelector(); }));
    // The focus selects the whole text: typing replaces it, Delete removes it.
    if (*row.typed)
        W().TypeText(row.typed);
    else
        W().PressKey(VK_DELETE);
    ASSERT_TRUE(W().WaitUntil([&] { return W().Text(IdComboBox2) == row.typed; })) << W().Text(IdComboBox2);

    W().PressKey(VK_F10);
    EXPECT_TRUE(W().WaitForInformation(OpenPortError)) << W().Text(IdEdit2);
    EXPECT_EQ(W().ProgressPosition(), 0);
    CloseAndExpectExit();
    EXPECT_EQ(copy_->ReadSettings(), SettingsWithPort(row.typed));
}

INSTANTIATE_TEST_SUITE_P(WindowDrive, UnopenablePort, ::testing::ValuesIn(UnopenablePortRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowDrive, CloseDuringTheWritingEndsTheRunSavesAndExits)
{
    ASSERT_TRUE(Start(SettingsWithPort(FarEnds::Slow), sampleHex_));
    ASSERT_TRUE(W().WaitForInformation(Writing, DownloadLimit)) << W().Text(IdEdit2);
    // No control is disabled while a run goes on.
    for (const int id : {IdBitBtn1, IdBitBtn2, IdBitBtn3, IdComboBox2})
        EXPECT_TRUE(W().Enabled(id)) << "control " << id;
    W().PostClose();
    // The window stays while the run ends; the program then ends on its own.
    EXPECT_EQ(W().WaitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(copy_->ReadSettings(), SettingsWithPort(FarEnds::Slow));
}

// --- The error box: an unwritable settings file at close ---

std::vector<std::string> StaticTexts(TDrivenWindow& window, HWND dialog)
{
    std::vector<std::string> texts;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = {};
        ::GetClassNameA(child, name, sizeof(name));
        const std::string text = window.WindowTextOf(child);
        if (std::string(name) == "Static" && !text.empty())
            texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> ButtonTexts(TDrivenWindow& window, HWND dialog)
{
    std::vector<std::string> texts;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = {};
        ::GetClassNameA(child, name, sizeof(name));
        if (std::string(name) == "Button" && ::IsWindowVisible(child))
            texts.push_back(window.WindowTextOf(child));
    }
    return texts;
}

// An icon beside the text. Which one cannot be told from outside under Wine: its
// handle is the showing process's own.
bool ShowsAnIcon(HWND dialog)
{
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        DWORD_PTR icon = 0;
        if ((::GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
            ::SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon) && icon != 0)
            return true;
    }
    return false;
}

TEST_F(WindowDrive, UnwritableSettingsFileShowsTheErrorBoxAndTheWindowStillCloses)
{
    const std::string before = SettingsWithPort("COM6");
    copy_->WriteSettings(before);
    ASSERT_TRUE(::SetFileAttributesA(copy_->SettingsPath().c_str(), FILE_ATTRIBUTE_READONLY));
    window_ = std::make_unique<TDrivenWindow>(*copy_, MissingFile());
    ASSERT_TRUE(W().FindWindow());
    ASSERT_TRUE(W().WaitForInformation(CannotRead)) << W().Text(IdEdit2);
    EXPECT_EQ(W().Selection(), 5);

    W().PostClose();
    const HWND box = W().WaitForDialog();
    ASSERT_NE(box, nullptr) << "no box of class #32770";
    EXPECT_EQ(W().WindowTextOf(box), "Downloader");
    EXPECT_EQ(StaticTexts(W(), box),
              std::vector<std::string>{"Unable to write to " + copy_->SettingsPath() + "."});
    EXPECT_EQ(ButtonTexts(W(), box), std::vector<std::string>{"OK"});
    EXPECT_TRUE(ShowsAnIcon(box));
    EXPECT_TRUE(W().Running());

    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(W().WaitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(copy_->ReadSettings(), before);
}

}  // namespace
}  // namespace windows_drive
