// The window's layout, and its scaling by the screen's resolution.
#include "app/win32/Layout.h"

#include "app/win32/ControlIds.h"
#include "app/win32/Pictures.h"

#include <stdexcept>

namespace app::win32 {

// Each entry holds left, top, width and height in client pixels at 96 dots per inch. WindowLayout
// copies them by index, so layout.controls[i] always belongs to ControlRects[i].
const std::array<TControlRect, 10> ControlRects{{
    {IdLabel1, 8, 8, 99, 13},
    {IdBevel1, 0, 0, 241, 105},
    {IdLabel2, 176, 8, 48, 13},
    {IdEdit1, 8, 32, 161, 21},
    {IdComboBox2, 176, 24, 57, 21},
    {IdEdit2, 8, 64, 225, 17},
    {IdProgressBar1, 8, 80, 225, 17},
    {IdBitBtn2, 88, 112, 65, 25},
    {IdBitBtn3, 168, 112, 65, 25},
    {IdBitBtn1, 8, 112, 65, 25},
}};

int Scaled(int length, int dpi)
{
    // The product is formed in long long, so large lengths or resolutions cannot overflow int.
    const long long product = static_cast<long long>(length) * dpi;
    const long long half = BaseDpi / 2;
    // Halves round away from zero. At 144 dots per inch, 13 becomes (1872 + 48) / 96 = 20 and -13
    // becomes -20, where the exact value is 19.5.
    return static_cast<int>(product >= 0 ? (product + half) / BaseDpi : -((-product + half) / BaseDpi));
}

TControlRect Scaled(const TControlRect& rect, int dpi)
{
    return {rect.id, Scaled(rect.left, dpi), Scaled(rect.top, dpi), Scaled(rect.width, dpi),
            Scaled(rect.height, dpi)};
}

int PointsToPixels(int points, int dpi)
{
    constexpr int PointsPerInch = 72;
    // Adding half the divisor before dividing rounds to the nearest pixel. For 8 points at 96 dots
    // per inch this gives (1536 + 72) / 144 = 11, where the exact value is 10.67.
    return (points * dpi * 2 + PointsPerInch) / (2 * PointsPerInch);
}

TWindowLayout WindowLayout(int dpi)
{
    TWindowLayout layout;
    layout.dpi = dpi;
    layout.clientWidth = Scaled(ClientWidth, dpi);
    layout.clientHeight = Scaled(ClientHeight, dpi);
    for (std::size_t i = 0; i < ControlRects.size(); ++i)
        layout.controls[i] = Scaled(ControlRects[i], dpi);
    layout.fontHeight = PointsToPixels(FontPoints, dpi);
    layout.messageFontHeight = PointsToPixels(MessageFontPoints, dpi);
    layout.itemHeight = Scaled(ItemHeight, dpi);
    // One pixel of border above and below the lines, at any resolution.
    layout.listHeight = layout.itemHeight * ListItems + 2;
    layout.imageSide = Scaled(GlyphSize, dpi);
    layout.imageMargin = Scaled(ImageMargin, dpi);
    return layout;
}

TControlRect ControlRect(int id)
{
    for (const TControlRect& rect : ControlRects)
        if (rect.id == id)
            return rect;
    // An identifier not in ControlRects throws rather than returning a default rectangle.
    throw std::out_of_range("no control with this identifier");
}

}  // namespace app::win32
