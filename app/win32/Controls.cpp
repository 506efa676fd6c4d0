// The controls of the window: created in their order at their places, scaled by the
// screen's resolution, with their fonts, images and hints.
#include "app/win32/MainWindow.h"

#include "app/win32/ControlIds.h"
#include "app/win32/Images.h"
#include "app/win32/Layout.h"
#include "app/win32/Pictures.h"
#include "app/win32/SegmentedProgressBar.h"

#include <commctrl.h>

namespace app::win32 {
namespace {

constexpr int FontPoints = 8;
constexpr int MessageFontPoints = 9;
constexpr int ItemHeight = 13;
constexpr int ImageMargin = 2;

HFONT WindowFont(int points, bool bold, int dpi)
{
    // The system maps the face to its successor where the original is missing.
    return ::CreateFontA(-::MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

RECT Place(int id, int dpi)
{
    const TControlRect rect = Scaled(ControlRect(id), dpi);
    return RECT{rect.left, rect.top, rect.left + rect.width, rect.top + rect.height};
}

}  // namespace

void TMainWindow::GrowToText(HWND label, bool aboutCentre)
{
    const std::string text = WindowText(label);
    HDC dc = ::GetDC(label);
    if (dc == nullptr)
        return;
    HGDIOBJ old = ::SelectObject(dc, font_);
    SIZE extent{};
    const bool measured = ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent) != 0;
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
    font_ = WindowFont(FontPoints, false, dpi_);
    boldFont_ = WindowFont(FontPoints, true, dpi_);
    messageFont_ = WindowFont(MessageFontPoints, true, dpi_);

    const auto create = [this](const char* windowClass, const char* text, DWORD style, int id, int extraHeight = 0) {
        const RECT place = Place(id, dpi_);
        HWND control = ::CreateWindowExA(0, windowClass, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
                                         place.left, place.top, place.right - place.left,
                                         place.bottom - place.top + extraHeight, window_,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
        if (control != nullptr)
            ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return control;
    };

    Label1 = create("STATIC", "HEX file to download", SS_LEFT | SS_NOPREFIX, IdLabel1);
    Bevel1 = create("STATIC", nullptr, SS_OWNERDRAW, IdBevel1);
    Label2 = create("STATIC", "Serial Port", SS_CENTER | SS_NOPREFIX, IdLabel2);
    // A fallback face may be wider than the original: the labels grow as they would
    // with automatic sizing, Label1 from its left edge, Label2 about its centre.
    GrowToText(Label1, false);
    GrowToText(Label2, true);

    Edit1 = create("EDIT", nullptr, ES_READONLY | ES_AUTOHSCROLL, IdEdit1);
    ::SendMessageA(Edit1, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), FALSE);

    // The height given is the selector's with its list: all its items show.
    const int itemHeight = Scaled(ItemHeight, dpi_);
    ComboBox2 = create(WC_COMBOBOXA, nullptr, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
                       IdComboBox2, itemHeight * static_cast<int>(PortItems.size()) + 2);
    for (const char* name : PortItems)
        ::SendMessageA(ComboBox2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    ::SendMessageA(ComboBox2, CB_SETITEMHEIGHT, 0, itemHeight);
    ::SendMessageA(ComboBox2, CB_SETMINVISIBLE, PortItems.size(), 0);
    ::SendMessageA(ComboBox2, CB_SETCURSEL, 0, 0);

    Edit2 = create("EDIT", nullptr, ES_READONLY | ES_AUTOHSCROLL, IdEdit2);
    ::SendMessageA(Edit2, WM_SETFONT, reinterpret_cast<WPARAM>(messageFont_), FALSE);
    ::SendMessageA(Edit2, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);

    ProgressBar1 = CreateSegmentedProgressBar(window_, instance_, IdProgressBar1, Place(IdProgressBar1, dpi_));

    const int imageSide = Scaled(GlyphSize, dpi_);
    images_[0] = ButtonImageList(CancelPicture(), imageSide);
    images_[1] = ButtonImageList(ClosePicture(), imageSide);
    images_[2] = ButtonImageList(WritePicture(), imageSide);
    const auto button = [&](const char* caption, int id, DWORD kind, HIMAGELIST images) {
        HWND control = create("BUTTON", caption, kind | BS_NOTIFY | WS_TABSTOP, id);
        BUTTON_IMAGELIST list{};
        list.himl = images;
        const int margin = Scaled(ImageMargin, dpi_);
        list.margin = RECT{margin, 0, 0, 0};
        list.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
        ::SendMessageA(control, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
        return control;
    };
    BitBtn2 = button("Cancel", IdBitBtn2, BS_PUSHBUTTON, images_[0]);
    BitBtn3 = button("&Close", IdBitBtn3, BS_PUSHBUTTON, images_[1]);
    BitBtn1 = button("Write", IdBitBtn1, BS_DEFPUSHBUTTON, images_[2]);

    // The bevel lies beneath every other control, which it frames.
    ::SetWindowPos(Bevel1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    bigIcon_ = PictureIcon(IconPicture(), ::GetSystemMetrics(SM_CXICON));
    smallIcon_ = PictureIcon(IconPicture(), ::GetSystemMetrics(SM_CXSMICON));
    ::SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    ::SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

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

}  // namespace app::win32
