// Pixels into device-independent bitmaps, image lists and icons.
#include "app/win32/Images.h"

#include <cstring>

namespace app::win32 {
namespace {

// A top-down 32-bit bitmap of the picture grown or shrunk to side pixels by taking
// the nearest picture pixel, with premultiplied alpha.
HBITMAP PictureBitmap(const TPicture& picture, int side)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr)
        return nullptr;
    auto* out = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int px = x * picture.size / side, py = y * picture.size / side;
            const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(py * picture.size + px)];
            // Alpha is 0 or 255, so premultiplying only clears the transparent pixels.
            out[y * side + x] = (pixel >> 24) == 0 ? 0 : pixel;
        }
    return bitmap;
}

}  // namespace

HIMAGELIST ButtonImageList(const TPicture& picture, int side)
{
    HIMAGELIST list = ::ImageList_Create(side, side, ILC_COLOR32, 6, 0);
    if (list == nullptr)
        return nullptr;
    HBITMAP normal = PictureBitmap(picture, side);
    HBITMAP grey = PictureBitmap(Greyed(picture), side);
    for (int state = 0; state < 6; ++state)
        ::ImageList_Add(list, state == 3 ? grey : normal, nullptr);
    ::DeleteObject(normal);
    ::DeleteObject(grey);
    return list;
}

HICON PictureIcon(const TPicture& picture, int side)
{
    HBITMAP colour = PictureBitmap(picture, side);
    // The mask is all zero: the colour bitmap's alpha gives the shape.
    const std::size_t rowBytes = static_cast<std::size_t>((side + 15) / 16 * 2);
    std::vector<unsigned char> zeros(rowBytes * static_cast<std::size_t>(side), 0);
    HBITMAP mask = ::CreateBitmap(side, side, 1, 1, zeros.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

}  // namespace app::win32
