// The Win32 window as the system makes it, on a virtual screen: downloader.exe's icon and
// button images read back from its resources against the pictures, the window class's
// icon, and the controls, fonts and images laid out again when the resolution changes.
// The test program carries the same resource script as downloader.exe.
#include "app/win32/ControlIds.h"
#include "app/win32/IconFile.h"
#include "app/win32/Layout.h"
#include "app/win32/MainWindow.h"
#include "app/win32/Pictures.h"
#include "app/win32/ResourceIds.h"
#include "serial/ComPort.h"

#include <gtest/gtest.h>

#include <windows.h>
// <commctrl.h> uses the types of <windows.h>: it comes after it.
#include <commctrl.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace app::win32 {
namespace {

// The picture at side pixels: each pixel the picture's pixel under its top left corner.
std::vector<std::uint32_t> Model(const TPicture& picture, int side)
{
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(
                y * picture.size / side * picture.size + x * picture.size / side)];
            pixels.push_back((pixel >> 24) == 0 ? 0 : pixel);
        }
    return pixels;
}

// --- downloader.exe's resources, read as data ---

struct TStoredImage {
    int width = 0;
    int height = 0;       // of the colours, without the mask
    int colourCount = 0;  // from the group's entry
    int bitCount = 0;
    std::vector<std::uint32_t> palette;
    std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB, 0 where the mask is set; rows from the top
};

std::uint32_t Little(const unsigned char* at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

std::vector<unsigned char> ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type)
{
    HRSRC found = ::FindResourceA(module, name, type);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    const auto* data = static_cast<const unsigned char*>(::LockResource(loaded));
    return data ? std::vector<unsigned char>(data, data + ::SizeofResource(module, found))
                : std::vector<unsigned char>{};
}

// An image of an icon group: a device-independent bitmap of double height, the colours
// as palette indexes from the bottom row up, then the mask likewise.
TStoredImage DecodeImage(const std::vector<unsigned char>& bytes)
{
    TStoredImage image;
    if (bytes.size() < 40)
        return image;
    const unsigned char* data = bytes.data();
    image.width = static_cast<int>(Little(data + 4, 4));
    image.height = static_cast<int>(Little(data + 8, 4)) / 2;
    image.bitCount = static_cast<int>(Little(data + 14, 2));
    if (image.bitCount != 4)
        return image;
    std::size_t at = Little(data, 4);
    for (int i = 0; i < 16; ++i, at += 4)
        image.palette.push_back(Little(data + at, 3));
    const std::size_t colourRow = (image.width * 4 + 31) / 32 * 4, maskRow = (image.width + 31) / 32 * 4;
    const std::size_t colours = at, mask = colours + colourRow * image.height;
    if (mask + maskRow * image.height > bytes.size())
        return image;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::size_t row = static_cast<std::size_t>(image.height - 1 - y);
            const unsigned char pair = data[colours + row * colourRow + x / 2];
            const int index = x % 2 == 0 ? pair >> 4 : pair & 0x0F;
            const bool transparent = (data[mask + row * maskRow + x / 8] & (0x80 >> (x % 8))) != 0;
            image.pixels.push_back(transparent ? 0
                                               : 0xFF000000 | image.palette[static_cast<std::size_t>(index)]);
        }
    return image;
}

std::vector<TStoredImage> IconGroup(HMODULE module, int id)
{
    const std::vector<unsigned char> group =
        ResourceBytes(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14));
    std::vector<TStoredImage> images;
    if (group.size() < 6)
        return images;
    const std::size_t count = Little(group.data() + 4, 2);
    for (std::size_t i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
        const unsigned char* entry = group.data() + 6 + 14 * i;
        const int imageId = static_cast<int>(Little(entry + 12, 2));
        TStoredImage image =
            DecodeImage(ResourceBytes(module, MAKEINTRESOURCEA(imageId), MAKEINTRESOURCEA(3)));
        image.colourCount = entry[2];
        images.push_back(std::move(image));
    }
    return images;
}

struct IconRow {
    const char* name;
    int id;
    TPicture (*draw)();
    std::vector<int> sides;
};

const IconRow IconRows[] = {
    {"WindowIcon", DOWNLOADER_ICON_WINDOW, IconPicture, {16, 24, 32, 48, 64}},
    {"Cancel", DOWNLOADER_ICON_CANCEL, CancelPicture, {18}},
    {"Close", DOWNLOADER_ICON_CLOSE, ClosePicture, {18}},
    {"Write", DOWNLOADER_ICON_WRITE, WritePicture, {18}},
};

class ProgramResources : public testing::TestWithParam<IconRow> {
protected:
    void SetUp() override
    {
        module_ = ::LoadLibraryExA(DOWNLOADER_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << DOWNLOADER_EXE;
    }
    void TearDown() override
    {
        if (module_ != nullptr)
            ::FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

TEST_P(ProgramResources, HoldThePicturesInSixteenColours)
{
    const IconRow& row = GetParam();
    const std::vector<TStoredImage> images = IconGroup(module_, row.id);
    ASSERT_EQ(images.size(), row.sides.size());
    const TPicture picture = row.draw();
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int side = row.sides[i];
        SCOPED_TRACE(side);
        EXPECT_EQ(images[i].width, side);
        EXPECT_EQ(images[i].height, side);
        EXPECT_EQ(images[i].colourCount, 16);
        EXPECT_EQ(images[i].bitCount, 4);
        EXPECT_EQ(images[i].palette,
                  std::vector<std::uint32_t>(StandardPalette.begin(), StandardPalette.end()));
        EXPECT_EQ(images[i].pixels, Model(picture, side));
    }
}

INSTANTIATE_TEST_SUITE_P(Icons, ProgramResources, testing::ValuesIn(IconRows),
                         [](const testing::TestParamInfo<IconRow>& info) {
                             return std::string(info.param.name);
                         });

// Explorer, and the taskbar of a window without an icon of its own, show the program's
// first icon group.
BOOL CALLBACK TakeFirst(HMODULE, LPCSTR, LPSTR name, LONG_PTR first)
{
    *reinterpret_cast<LONG_PTR*>(first) = IS_INTRESOURCE(name) ? reinterpret_cast<LONG_PTR>(name) : -1;
    return FALSE;
}

TEST(ProgramIcon, IsTheFirstIconGroup)
{
    HMODULE module = ::LoadLibraryExA(DOWNLOADER_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    LONG_PTR first = 0;
    ::EnumResourceNamesA(module, MAKEINTRESOURCEA(14), TakeFirst, reinterpret_cast<LONG_PTR>(&first));
    ::FreeLibrary(module);
    EXPECT_EQ(first, DOWNLOADER_ICON_WINDOW);
}

// --- The window ---

// An icon's pixels as the system gives them: 0xFFRRGGBB, 0 where the mask is set.
std::vector<std::uint32_t> Pixels(HICON icon, int& side)
{
    side = 0;
    ICONINFO info{};
    if (icon == nullptr || !::GetIconInfo(icon, &info))
        return {};
    BITMAP bitmap{};
    ::GetObjectA(info.hbmColor, sizeof(bitmap), &bitmap);
    side = bitmap.bmWidth;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = side;
    format.bmiHeader.biHeight = -side;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(side * side)), mask(colours.size());
    HDC dc = ::GetDC(nullptr);
    ::GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(side), colours.data(), &format, DIB_RGB_COLORS);
    ::GetDIBits(dc, info.hbmMask, 0, static_cast<UINT>(side), mask.data(), &format, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = (mask[i] & 0xFFFFFF) != 0 ? 0 : 0xFF000000 | (colours[i] & 0xFFFFFF);
    return colours;
}

// Empty when Wine can make a window; else why not. Wine with no display makes none.
std::string NoDisplay()
{
    HWND probe = ::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleA(nullptr), nullptr);
    if (probe != nullptr) {
        ::DestroyWindow(probe);
        return {};
    }
    char display[256] = "";
    const DWORD length = ::GetEnvironmentVariableA("DISPLAY", display, sizeof(display));
    std::string named = "DISPLAY not set";
    if (length > 0 && length < sizeof(display)) {
        named = "DISPLAY=";
        for (const char c : std::string(display))
            named += c >= ' ' && c <= '~' ? c : '?';
    }
    return "no display: Wine could not make a window (" + named +
           "); run these tests through scripts/test --windows, which starts Xvfb for them";
}

class Window : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string noDisplay = NoDisplay();
        if (!noDisplay.empty())
            FAIL() << noDisplay;
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof(controls);
        controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_WIN95_CLASSES;
        ::InitCommonControlsEx(&controls);
        TProgramSite site;
        site.executablePath = "C:\\downloader.exe";
        window_ = std::make_unique<TMainWindow>(::GetModuleHandleA(nullptr), port_, std::move(site));
    }

    HWND Handle() const { return window_->Handle(); }

    // The control's rectangle in the window's client area.
    RECT Place(int id) const
    {
        RECT place{};
        ::GetWindowRect(::GetDlgItem(Handle(), id), &place);
        ::MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&place), 2);
        return place;
    }

    int FontHeight(int id) const
    {
        const auto font =
            reinterpret_cast<HFONT>(::SendMessageA(::GetDlgItem(Handle(), id), WM_GETFONT, 0, 0));
        LOGFONTA face{};
        return font != nullptr && ::GetObjectA(font, sizeof(face), &face) ? face.lfHeight : 0;
    }

    int ImageSide(int id) const
    {
        BUTTON_IMAGELIST list{};
        ::SendMessageA(::GetDlgItem(Handle(), id), BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
        int width = 0, height = 0;
        if (list.himl == nullptr || !::ImageList_GetIconSize(list.himl, &width, &height) || width != height)
            return 0;
        return width;
    }

    serial::ComPort port_;
    std::unique_ptr<TMainWindow> window_;
};

TEST_F(Window, ClassIconIsTheProgramIcon)
{
    const struct {
        const char* name;
        int index;
        int metric;
    } icons[] = {{"Big", GCLP_HICON, SM_CXICON}, {"Small", GCLP_HICONSM, SM_CXSMICON}};
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.name);
        int side = 0;
        const auto handle = reinterpret_cast<HICON>(::GetClassLongPtrA(Handle(), icon.index));
        const std::vector<std::uint32_t> pixels = Pixels(handle, side);
        EXPECT_EQ(side, ::GetSystemMetrics(icon.metric));
        EXPECT_EQ(pixels, Model(IconPicture(), side));
    }
}

// Each control at its place scaled from 96 dots per inch, its font and its images of
// that resolution; the labels, which may grow to their text, by their top and height,
// the selector, whose closed height is the system's, by its left, top and width.
void ExpectLaidOutAt(int dpi, const RECT& place, const TControlRect& at96, int fontHeight, int imageSide,
                     int actualFont, int actualImage)
{
    const auto model = [dpi](int length) { return static_cast<int>(std::lround(length * dpi / 96.0)); };
    const bool label = at96.id == IdLabel1 || at96.id == IdLabel2;
    EXPECT_EQ(place.top, model(at96.top));
    if (at96.id != IdComboBox2) {
        EXPECT_EQ(place.bottom - place.top, model(at96.height));
    }
    if (!label) {
        EXPECT_EQ(place.left, model(at96.left));
        EXPECT_EQ(place.right - place.left, model(at96.width)) << "width";
    }
    if (fontHeight != 0) {
        EXPECT_EQ(actualFont, fontHeight) << "font";
    }
    if (imageSide != 0) {
        EXPECT_EQ(actualImage, imageSide) << "images";
    }
}

// From one resolution to the next, as a window dragged across screens: each layout
// is the resolution's own, whatever came before.
TEST_F(Window, LaysItselfOutAgainWhenTheResolutionChanges)
{
    for (const int dpi : {144, 120, 192, 96}) {
        SCOPED_TRACE(dpi);
        const RECT suggested{40 + dpi / 8, 30 + dpi / 16, 40 + dpi / 8 + dpi * 5 / 2,
                             30 + dpi / 16 + dpi * 7 / 4};
        RECT sent = suggested;
        ::SendMessageA(Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&sent));
        RECT frame{};
        ::GetWindowRect(Handle(), &frame);
        EXPECT_EQ(frame.left, suggested.left);
        EXPECT_EQ(frame.top, suggested.top);
        EXPECT_EQ(frame.right, suggested.right);
        EXPECT_EQ(frame.bottom, suggested.bottom);
        const int font = -static_cast<int>(std::lround(8 * dpi / 72.0));
        const int messageFont = -static_cast<int>(std::lround(9 * dpi / 72.0));
        const int image = static_cast<int>(std::lround(18 * dpi / 96.0));
        for (const TControlRect& at96 : ControlRects) {
            SCOPED_TRACE(at96.id);
            const bool button = at96.id == IdBitBtn1 || at96.id == IdBitBtn2 || at96.id == IdBitBtn3;
            const int expectedFont = at96.id == IdBevel1 || at96.id == IdProgressBar1 ? 0
                                     : at96.id == IdEdit2                             ? messageFont
                                                                                      : font;
            ExpectLaidOutAt(dpi, Place(at96.id), at96, expectedFont, button ? image : 0, FontHeight(at96.id),
                            button ? ImageSide(at96.id) : 0);
        }
    }
}

}  // namespace
}  // namespace app::win32
