// The Win32 window's layout, key routing, tab order, port completion and pictures,
// against the window's description: its controls table, its keys and its images; and
// the program's icon files, which must be the pictures' own.
#include "app/win32/ControlIds.h"
#include "app/win32/IconFile.h"
#include "app/win32/KeyRouting.h"
#include "app/win32/Layout.h"
#include "app/win32/Pictures.h"
#include "app/win32/PortCompletion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace app::win32 {
namespace {

// --- Layout ---

struct PlaceRow {
    const char* name;
    int id;
    int left, top, width, height;
};

// The controls table: left, top, width x height at 96 dots per inch.
const PlaceRow Places[] = {
    {"Label1", IdLabel1, 8, 8, 99, 13},
    {"Bevel1", IdBevel1, 0, 0, 241, 105},
    {"Label2", IdLabel2, 176, 8, 48, 13},
    {"Edit1", IdEdit1, 8, 32, 161, 21},
    {"ComboBox2", IdComboBox2, 176, 24, 57, 21},
    {"Edit2", IdEdit2, 8, 64, 225, 17},
    {"ProgressBar1", IdProgressBar1, 8, 80, 225, 17},
    {"BitBtn2", IdBitBtn2, 88, 112, 65, 25},
    {"BitBtn3", IdBitBtn3, 168, 112, 65, 25},
    {"BitBtn1", IdBitBtn1, 8, 112, 65, 25},
};

TEST(WindowLayout, ControlsAreCreatedInTheirOrderAtTheirPlaces)
{
    ASSERT_EQ(ControlRects.size(), std::size(Places));
    for (std::size_t i = 0; i < std::size(Places); ++i) {
        const PlaceRow& row = Places[i];
        SCOPED_TRACE(row.name);
        const TControlRect& rect = ControlRects[i];
        EXPECT_EQ(rect.id, row.id);
        EXPECT_EQ(rect.left, row.left);
        EXPECT_EQ(rect.top, row.top);
        EXPECT_EQ(rect.width, row.width);
        EXPECT_EQ(rect.height, row.height);
    }
    EXPECT_EQ(ClientWidth, 240);
    EXPECT_EQ(ClientHeight, 144);
}

TEST(WindowLayout, IdentifiersAreDistinct)
{
    std::set<int> ids;
    for (const TControlRect& rect : ControlRects)
        ids.insert(rect.id);
    EXPECT_EQ(ids.size(), ControlRects.size());
}

TEST(WindowLayout, ScalesEveryLengthByTheResolutionToTheNearestPixel)
{
    for (const int dpi : {96, 120, 144, 168, 192, 72}) {
        SCOPED_TRACE(dpi);
        for (const PlaceRow& row : Places) {
            SCOPED_TRACE(row.name);
            const auto model = [dpi](int length) {
                return static_cast<int>(std::lround(length * dpi / 96.0));
            };
            const TControlRect scaled = Scaled(ControlRect(row.id), dpi);
            EXPECT_EQ(scaled.left, model(row.left));
            EXPECT_EQ(scaled.top, model(row.top));
            EXPECT_EQ(scaled.width, model(row.width));
            EXPECT_EQ(scaled.height, model(row.height));
        }
        EXPECT_EQ(Scaled(ClientWidth, dpi), static_cast<int>(std::lround(240 * dpi / 96.0)));
    }
}

// Everything that depends on the resolution, against "each length scaled from 96 dots
// per inch, each font from its points", at the resolutions Windows offers and one below.
struct DpiRow {
    const char* name;
    int dpi;
};

const DpiRow DpiRows[] = {
    {"Standard", 96}, {"OneAndAQuarter", 120}, {"OneAndAHalf", 144}, {"OneAndThreeQuarters", 168},
    {"Double", 192},  {"TwoAndAHalf", 240},    {"Triple", 288},      {"BelowStandard", 72},
};

class WindowLayoutAt : public testing::TestWithParam<DpiRow> {};

TEST_P(WindowLayoutAt, ScalesEachLengthFrom96DotsPerInch)
{
    const int dpi = GetParam().dpi;
    const auto model = [dpi](int length) { return static_cast<int>(std::lround(length * dpi / 96.0)); };
    const auto points = [dpi](int size) { return static_cast<int>(std::lround(size * dpi / 72.0)); };
    const TWindowLayout layout = WindowLayout(dpi);
    EXPECT_EQ(layout.dpi, dpi);
    EXPECT_EQ(layout.clientWidth, model(240));
    EXPECT_EQ(layout.clientHeight, model(144));
    ASSERT_EQ(layout.controls.size(), std::size(Places));
    for (std::size_t i = 0; i < std::size(Places); ++i) {
        const PlaceRow& row = Places[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(layout.controls[i].id, row.id);
        EXPECT_EQ(layout.controls[i].left, model(row.left));
        EXPECT_EQ(layout.controls[i].top, model(row.top));
        EXPECT_EQ(layout.controls[i].width, model(row.width));
        EXPECT_EQ(layout.controls[i].height, model(row.height));
    }
    EXPECT_EQ(layout.fontHeight, points(8));
    EXPECT_EQ(layout.messageFontHeight, points(9));
    EXPECT_EQ(layout.itemHeight, model(13));
    EXPECT_EQ(layout.listHeight, 6 * model(13) + 2);  // the six fixed items and the list's border
    EXPECT_EQ(layout.imageSide, model(18));
    EXPECT_EQ(layout.imageMargin, model(2));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, WindowLayoutAt, testing::ValuesIn(DpiRows),
                         [](const testing::TestParamInfo<DpiRow>& info) {
                             return std::string(info.param.name);
                         });

// --- Keys ---

struct KeyRow {
    const char* name;
    TKeyPress press;
    TKeyAction action;
};

constexpr int Esc = 0x1B, F10 = 0x79, Enter = 0x0D, Tab = 0x09, LetterC = 'C', LetterA = 'A';

TKeyPress Key(int key, TFocus focus, bool shift = false, bool control = false, bool alt = false,
              bool listOpen = false)
{
    TKeyPress press;
    press.key = key;
    press.system = alt || key == F10;
    press.shift = shift;
    press.control = control;
    press.alt = alt;
    press.focus = focus;
    press.listOpen = listOpen;
    return press;
}

const KeyRow KeyRows[] = {
    // Esc: the cancel button takes it bare; the form's preview with a modifier or an open list.
    {"EscPressesCancel", Key(Esc, TFocus::Write), TKeyAction::PressCancel},
    {"ShiftEscGoesToTheForm", Key(Esc, TFocus::Write, true), TKeyAction::FormKey},
    {"EscWithTheListOpenGoesToTheFormAndClosesTheList",
     Key(Esc, TFocus::PortSelector, false, false, false, true), TKeyAction::FormKeyPassOn},
    // F10, with any modifier.
    {"F10", Key(F10, TFocus::Cancel), TKeyAction::FormKey},
    {"ShiftF10", Key(F10, TFocus::Cancel, true), TKeyAction::FormKey},
    {"ControlF10", Key(F10, TFocus::Close, false, true), TKeyAction::FormKey},
    {"AltF10", Key(F10, TFocus::PortSelector, false, false, true), TKeyAction::FormKey},
    // Enter presses the focused button; Write from the selector with its list closed.
    {"EnterOnCancel", Key(Enter, TFocus::Cancel), TKeyAction::PressCancel},
    {"EnterOnClose", Key(Enter, TFocus::Close), TKeyAction::PressClose},
    {"EnterOnWrite", Key(Enter, TFocus::Write), TKeyAction::PressWrite},
    {"EnterInTheSelector", Key(Enter, TFocus::PortSelector), TKeyAction::PressWrite},
    {"EnterInTheSelectorWithTheListOpen", Key(Enter, TFocus::PortSelector, false, false, false, true),
     TKeyAction::CloseList},
    {"EnterElsewherePressesTheDefaultButton", Key(Enter, TFocus::Other), TKeyAction::PressWrite},
    // Close by its mnemonic.
    {"AltCInTheSelector", Key(LetterC, TFocus::PortSelector, false, false, true), TKeyAction::PressClose},
    {"AltCOnWrite", Key(LetterC, TFocus::Write, false, false, true), TKeyAction::PressClose},
    {"COnCancel", Key(LetterC, TFocus::Cancel), TKeyAction::PressClose},
    {"COnWrite", Key(LetterC, TFocus::Write), TKeyAction::PressClose},
    {"CInTheSelectorIsTyped", Key(LetterC, TFocus::PortSelector), TKeyAction::PassOn},
    {"OtherLetterOnAButton", Key(LetterA, TFocus::Cancel), TKeyAction::PassOn},
    // Tab through the stops.
    {"Tab", Key(Tab, TFocus::Cancel), TKeyAction::NextTabStop},
    {"ShiftTab", Key(Tab, TFocus::Write, true), TKeyAction::PreviousTabStop},
};

class KeyRouting : public testing::TestWithParam<KeyRow> {};

TEST_P(KeyRouting, DecidesWhatThePressDoes)
{
    EXPECT_EQ(static_cast<int>(RouteKey(GetParam().press)), static_cast<int>(GetParam().action));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyRouting, testing::ValuesIn(KeyRows),
                         [](const testing::TestParamInfo<KeyRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(TabOrder, CyclesCancelCloseSelectorWriteBothWays)
{
    const std::vector<TFocus> order{TFocus::Cancel, TFocus::Close, TFocus::PortSelector, TFocus::Write};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(NextTabStop(order[i], false), order[(i + 1) % order.size()]);
        EXPECT_EQ(NextTabStop(order[(i + 1) % order.size()], true), order[i]);
    }
    // From a control that is no tab stop (the file name box, once clicked), Tab starts at Cancel.
    EXPECT_EQ(NextTabStop(TFocus::Other, false), TFocus::Cancel);
}

// --- Port completion ---

struct CompletionRow {
    const char* name;
    const char* typed;
    std::vector<std::string> items;
    std::optional<std::string> completed;
};

const std::vector<std::string> Fixed{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};

const CompletionRow CompletionRows[] = {
    {"FirstItemThatBeginsWithTheText", "C", Fixed, "COM1"},
    {"TheTypedLettersStayAsTyped", "co", Fixed, "coM1"},
    {"ADigitPicksItsItem", "COM4", {"COM1", "COM40"}, "COM40"},
    {"NoItemBeginsWithIt", "COM7", Fixed, std::nullopt},
    {"EmptyText", "", Fixed, std::nullopt},
    {"TheTextIsAlreadyAnItem", "com3", Fixed, std::nullopt},
    {"TheFirstFittingItemIsTheTextItself", "COM1", {"COM1", "COM10"}, std::nullopt},
    {"ADeviceBelowTheFixedItems", "/dev/ttyU", {"COM1", "/dev/ttyUSB0"}, "/dev/ttyUSB0"},
};

class PortCompletion : public testing::TestWithParam<CompletionRow> {};

TEST_P(PortCompletion, CompletesTheBeginningOfAnItem)
{
    EXPECT_EQ(CompletedPort(GetParam().typed, GetParam().items), GetParam().completed);
}

INSTANTIATE_TEST_SUITE_P(Completion, PortCompletion, testing::ValuesIn(CompletionRows),
                         [](const testing::TestParamInfo<CompletionRow>& info) {
                             return std::string(info.param.name);
                         });

// --- Pictures ---

// The 16 colours of the standard palette.
const std::set<std::uint32_t> Palette{0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                      0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

struct PictureRow {
    const char* name;
    TPicture (*draw)();
    int size;
};

const PictureRow PictureRows[] = {
    {"Cancel", CancelPicture, 18},
    {"Write", WritePicture, 18},
    {"Close", ClosePicture, 18},
    {"Icon", IconPicture, 32},
};

class Pictures : public testing::TestWithParam<PictureRow> {};

TEST_P(Pictures, AreOfTheirSizeInTheSixteenColours)
{
    const TPicture picture = GetParam().draw();
    ASSERT_EQ(picture.size, GetParam().size);
    ASSERT_EQ(picture.pixels.size(), static_cast<std::size_t>(picture.size * picture.size));
    int opaque = 0;
    for (const std::uint32_t pixel : picture.pixels) {
        const std::uint32_t alpha = pixel >> 24;
        ASSERT_TRUE(alpha == 0 || alpha == 0xFF) << std::hex << pixel;
        if (alpha == 0)
            continue;
        ++opaque;
        EXPECT_EQ(Palette.count(pixel & 0xFFFFFF), 1u) << std::hex << pixel;
    }
    EXPECT_GT(opaque, picture.size);  // something is drawn
}

TEST_P(Pictures, GreyedCopyKeepsTheShapeInLightGreys)
{
    const TPicture picture = GetParam().draw();
    const TPicture grey = Greyed(picture);
    ASSERT_EQ(grey.pixels.size(), picture.pixels.size());
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        EXPECT_EQ(grey.pixels[i] >> 24, picture.pixels[i] >> 24);
        if ((grey.pixels[i] >> 24) == 0)
            continue;
        const std::uint32_t red = (grey.pixels[i] >> 16) & 0xFF, green = (grey.pixels[i] >> 8) & 0xFF,
                            blue = grey.pixels[i] & 0xFF;
        EXPECT_EQ(red, green);
        EXPECT_EQ(green, blue);
        EXPECT_GE(red, 128u);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Pictures, testing::ValuesIn(PictureRows),
                         [](const testing::TestParamInfo<PictureRow>& info) {
                             return std::string(info.param.name);
                         });

// --- The icon files of the resources ---

std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<unreadable>");
}

// A changed picture fails here until its file is made again: the test writes the
// pictures' own file into its working folder, to be copied over the committed one.
TEST(IconFiles, AreThePicturesOwnByteForByte)
{
    const std::filesystem::path folder = DOWNLOADER_ICON_FOLDER;
    const std::vector<TResourceFile> files = ResourceFiles();
    std::set<std::string> committed;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        committed.insert(entry.path().filename().string());
    std::set<std::string> made;
    for (const TResourceFile& file : files) {
        made.insert(file.name);
        const std::string expected(file.bytes.begin(), file.bytes.end());
        if (FileBytes(folder / file.name) == expected)
            continue;
        std::ofstream(file.name, std::ios::binary) << expected;
        ADD_FAILURE() << (folder / file.name).string() << " is not made from the pictures; theirs is "
                      << (std::filesystem::current_path() / file.name).string();
    }
    EXPECT_EQ(committed, made);
}

struct IconFileRow {
    const char* name;
    const char* file;
    std::vector<int> sides;
};

const IconFileRow IconFileRows[] = {
    {"WindowIcon", "Downloader.ico", {16, 24, 32, 48, 64}},
    {"Cancel", "Cancel.ico", {18}},
    {"Close", "Close.ico", {18}},
    {"Write", "Write.ico", {18}},
};

std::uint32_t Little(const std::vector<std::uint8_t>& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    return value;
}

class IconFileDirectory : public testing::TestWithParam<IconFileRow> {};

// The directory of each file: one 16-colour, 4-bit image per size, each where it says.
TEST_P(IconFileDirectory, ListsItsSixteenColourImages)
{
    const IconFileRow& row = GetParam();
    std::vector<std::uint8_t> bytes;
    for (const TResourceFile& file : ResourceFiles())
        if (file.name == row.file)
            bytes = file.bytes;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Little(bytes, 0, 2), 0u);
    EXPECT_EQ(Little(bytes, 2, 2), 1u);  // icons
    ASSERT_EQ(Little(bytes, 4, 2), row.sides.size());
    for (std::size_t i = 0; i < row.sides.size(); ++i) {
        SCOPED_TRACE(row.sides[i]);
        const std::size_t entry = 6 + 16 * i;
        EXPECT_EQ(Little(bytes, entry, 1), static_cast<std::uint32_t>(row.sides[i]));
        EXPECT_EQ(Little(bytes, entry + 1, 1), static_cast<std::uint32_t>(row.sides[i]));
        EXPECT_EQ(Little(bytes, entry + 2, 1), 16u);
        EXPECT_EQ(Little(bytes, entry + 6, 2), 4u);
        const std::uint32_t size = Little(bytes, entry + 8, 4), offset = Little(bytes, entry + 12, 4);
        ASSERT_LE(offset + size, bytes.size());
        const std::uint32_t side = static_cast<std::uint32_t>(row.sides[i]);
        // Header, palette, 4-bit colours and the 1-bit mask, rows padded to 32 bits.
        EXPECT_EQ(size, 40 + 16 * 4 + side * ((side * 4 + 31) / 32 * 4) + side * ((side + 31) / 32 * 4));
        EXPECT_EQ(Little(bytes, offset + 4, 4), side);
        EXPECT_EQ(Little(bytes, offset + 8, 4), 2 * side);
    }
}

INSTANTIATE_TEST_SUITE_P(Resources, IconFileDirectory, testing::ValuesIn(IconFileRows),
                         [](const testing::TestParamInfo<IconFileRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace app::win32
