// The window's layout, and its scaling by the screen's resolution.
#include "app/win32/Layout.h"

#include "app/win32/ControlIds.h"

#include <stdexcept>

namespace app::win32 {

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
    const long long product = static_cast<long long>(length) * dpi;
    const long long half = BaseDpi / 2;
    return static_cast<int>(product >= 0 ? (product + half) / BaseDpi : -((-product + half) / BaseDpi));
}

TControlRect Scaled(const TControlRect& rect, int dpi)
{
    return {rect.id, Scaled(rect.left, dpi), Scaled(rect.top, dpi), Scaled(rect.width, dpi),
            Scaled(rect.height, dpi)};
}

TControlRect ControlRect(int id)
{
    for (const TControlRect& rect : ControlRects)
        if (rect.id == id)
            return rect;
    throw std::out_of_range("no control with this identifier");
}

}  // namespace app::win32
