// The controls of the window: created in their order, then placed, scaled by the
// screen's resolution, with their fonts, images and hints.
#include "app/win32/MainWindow.h"

#include "app/win32/ControlIds.h"
#include "app/win32/Images.h"
#include "app/win32/Layout.h"
#include "app/win32/ResourceIds.h"
#include "app/win32/SegmentedProgressBar.h"

#include <commctrl.h>

namespace app::win32 {
namespace {

HFONT WindowFont(int pixels, bool bold)
{
    // The system maps the face to its successor where the original is missing.
    return ::CreateFontA(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                         "MS Sans Serif");
}

static_assert(ListItems == PortItems.size(), "the selector's list shows each fixed item");

// The button images' resources, in the order of TMainWindow::glyphs_.
constexpr int GlyphResources[3] = {DOWNLOADER_ICON_CANCEL, DOWNLOADER_ICON_CLOSE, DOWNLOADER_ICON_WRITE};

}  // namespace

void TMainWindow::GrowToText(HWND label, bool aboutCentre)
{
    const std::string text = WindowText(label);
    HDC dc = ::GetDC(label);
    if (dc == nullptr)
        return;
    HGDIOBJ old = ::SelectObject(dc, font_);
    SIZE extent{};
    const bool measured =
        ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent) != 0;
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT place{};
    ::GetWindowRect(label, &place);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&place), 2);
    const int width = place.right - place.left;
    if (!measured || extent.cx <= width)
        return;
    const int left = aboutCentre ? place.left + width / 2 - extent.cx / 2 : place.left;
    ::SetWindowPos(label, nullptr, left, place.top, extent.cx, place.bottom - place.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainWindow::CreateControls()
{
    // Each control is placed and given its font by LayOut.
    const auto create = [this](const char* windowClass, const char* text, DWORD style, int id) {
        return ::CreateWindowExA(0, windowClass, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0,
                                 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_,
                                 nullptr);
    };

    Label1 = create("STATIC", "HEX file to download", SS_LEFT | SS_NOPREFIX, IdLabel1);
    Bevel1 = create("STATIC", nullptr, SS_OWNERDRAW, IdBevel1);
    Label2 = create("STATIC", "Serial Port", SS_CENTER | SS_NOPREFIX, IdLabel2);
    Edit1 = create("EDIT", nullptr, ES_READONLY | ES_AUTOHSCROLL, IdEdit1);

    ComboBox2 =
        create(WC_COMBOBOXA, nullptr, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, IdComboBox2);
    for (const char* name : PortItems)
        ::SendMessageA(ComboBox2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    ::SendMessageA(ComboBox2, CB_SETMINVISIBLE, PortItems.size(), 0);
    ::SendMessageA(ComboBox2, CB_SETCURSEL, 0, 0);

    Edit2 = create("EDIT", nullptr, ES_READONLY | ES_AUTOHSCROLL, IdEdit2);
    ::SendMessageA(Edit2, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);

    ProgressBar1 = CreateSegmentedProgressBar(window_, instance_, IdProgressBar1, RECT{});

    BitBtn2 = create("BUTTON", "Cancel", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, IdBitBtn2);
    BitBtn3 = create("BUTTON", "&Close", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, IdBitBtn3);
    BitBtn1 = create("BUTTON", "Write", BS_DEFPUSHBUTTON | BS_NOTIFY | WS_TABSTOP, IdBitBtn1);
    // Read once at their own size: each resolution's images are made from these.
    for (int i = 0; i < 3; ++i)
        glyphs_[i] = ResourcePicture(instance_, GlyphResources[i], GlyphSize);

    LayOut(WindowLayout(dpi_));

    // The bevel lies beneath every other control, which it frames.
    ::SetWindowPos(Bevel1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    tooltips_.Create(instance_, window_);
    tooltips_.Add(Edit1, "File to be downloaded to the PICmicro.");
    const std::string portHint = "Serial Port where the bootloader is attached.";
    tooltips_.Add(ComboBox2, portHint);
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof(parts);
    if (::GetComboBoxInfo(ComboBox2, &parts))
        tooltips_.Add(parts.hwndItem, portHint);
    tooltips_.Add(Edit2, "Information Window. Presents various warnings, errors, or confirmations.");
    tooltips_.Add(ProgressBar1, "Progress bar");
    tooltips_.Add(BitBtn2, "Cancel download to the PIC");
    tooltips_.Add(BitBtn3, "Exit the Downloader");
    tooltips_.Add(BitBtn1, "Download Code to the Target PIC");
}

void TMainWindow::LayOut(const TWindowLayout& layout)
{
    // The new fonts and images are in use before the old ones go.
    HFONT oldFonts[] = {font_, boldFont_, messageFont_};
    font_ = WindowFont(layout.fontHeight, false);
    boldFont_ = WindowFont(layout.fontHeight, true);
    messageFont_ = WindowFont(layout.messageFontHeight, true);

    for (const TControlRect& rect : layout.controls) {
        HWND control = ::GetDlgItem(window_, rect.id);
        // The selector's height is its own with its open list: all its items show.
        const int height = rect.height + (rect.id == IdComboBox2 ? layout.listHeight : 0);
        ::SetWindowPos(control, nullptr, rect.left, rect.top, rect.width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        HFONT font = rect.id == IdEdit1 ? boldFont_ : rect.id == IdEdit2 ? messageFont_ : font_;
        ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    ::SendMessageA(ComboBox2, CB_SETITEMHEIGHT, 0, layout.itemHeight);
    // A fallback face may be wider than the original: the labels grow as they would
    // with automatic sizing, Label1 from its left edge, Label2 about its centre.
    GrowToText(Label1, false);
    GrowToText(Label2, true);

    const HWND buttons[3] = {BitBtn2, BitBtn3, BitBtn1};
    for (int i = 0; i < 3; ++i) {
        HIMAGELIST old = images_[i];
        images_[i] = ButtonImageList(glyphs_[i], layout.imageSide);
        BUTTON_IMAGELIST list{};
        list.himl = images_[i];
        list.margin = RECT{layout.imageMargin, 0, 0, 0};
        list.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
        ::SendMessageA(buttons[i], BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
        if (old != nullptr)
            ::ImageList_Destroy(old);
    }

    for (HFONT font : oldFonts)
        if (font != nullptr)
            ::DeleteObject(font);
}

}  // namespace app::win32
