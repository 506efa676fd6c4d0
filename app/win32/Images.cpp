// Icon resources into pixels, and pixels into device-independent bitmaps and image lists.
#include "app/win32/Images.h"

#include <cstring>

namespace app::win32 {
namespace {

// Fills in the header for a 32-bit, uncompressed bitmap. The negative height makes the rows run
// from the top, so pixel (x, y) sits at y * width + x. PictureBitmap writes its pixels in that
// layout and ReadPixels reads them back the same way, one std::uint32_t per pixel.
BITMAPINFO TopDown32(int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A top-down 32-bit bitmap of the picture grown or shrunk to side pixels by taking
// the nearest picture pixel, with premultiplied alpha.
HBITMAP PictureBitmap(const TPicture& picture, int side)
{
    BITMAPINFO info = TopDown32(side, side);
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr)
        return nullptr;
    auto* out = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // This picks the nearest pixel by integer division, and it never reaches picture.size
            // because x and y stay below side. For example, a 32-pixel picture drawn at side 48
            // maps x = 1 to 1 * 32 / 48 = 0 and x = 47 to 31, its last column.
            const int px = x * picture.size / side, py = y * picture.size / side;
            const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(py * picture.size + px)];
            // Alpha is 0 or 255, so premultiplying only clears the transparent pixels.
            out[y * side + x] = (pixel >> 24) == 0 ? 0 : pixel;
        }
    // The caller owns the returned bitmap and deletes it.
    return bitmap;
}

// The bitmap's pixels as 0x00RRGGBB, rows from the top.
bool ReadPixels(HDC dc, HBITMAP bitmap, int side, std::vector<std::uint32_t>& pixels)
{
    BITMAPINFO info = TopDown32(side, side);
    pixels.assign(static_cast<std::size_t>(side * side), 0);
    // GetDIBits returns the number of lines it copied, and anything other than side counts as a
    // failure. The vector is sized to side * side beforehand so that the copy fits.
    return ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(side), pixels.data(), &info, DIB_RGB_COLORS) == side;
}

}  // namespace

HICON ResourceIcon(HINSTANCE instance, int id, int side)
{
    // The same side is passed for width and height, so the icon comes out square.
    return static_cast<HICON>(
        ::LoadImageA(instance, MAKEINTRESOURCEA(id), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
}

TPicture IconPixels(HICON icon)
{
    ICONINFO info{};
    // GetIconInfo hands over its own colour and mask bitmaps, which this function must delete.
    if (icon == nullptr || !::GetIconInfo(icon, &info))
        return {};
    TPicture picture;
    BITMAP colour{};
    // Only a square colour bitmap is read. An icon without a colour bitmap, or with a non-square
    // one, gives an empty picture, but its bitmaps are still deleted.
    if (info.hbmColor != nullptr && ::GetObjectA(info.hbmColor, sizeof(colour), &colour) != 0 &&
        colour.bmWidth == colour.bmHeight) {
        HDC dc = ::GetDC(nullptr);
        std::vector<std::uint32_t> colours, mask;
        if (dc != nullptr && ReadPixels(dc, info.hbmColor, colour.bmWidth, colours) &&
            ReadPixels(dc, info.hbmMask, colour.bmWidth, mask)) {
            picture.size = colour.bmWidth;
            picture.pixels.resize(colours.size());
            for (std::size_t i = 0; i < colours.size(); ++i)
                picture.pixels[i] = (mask[i] & 0xFFFFFF) != 0 ? 0 : 0xFF000000 | (colours[i] & 0xFFFFFF);
        }
        if (dc != nullptr)
            ::ReleaseDC(nullptr, dc);
    }
    // This runs on every path after a successful GetIconInfo, including a failed read or a
    // non-square bitmap.
    for (HBITMAP bitmap : {info.hbmColor, info.hbmMask})
        if (bitmap != nullptr)
            ::DeleteObject(bitmap);
    return picture;
}

TPicture ResourcePicture(HINSTANCE instance, int id, int side)
{
    HICON icon = ResourceIcon(instance, id, side);
    TPicture picture = IconPixels(icon);
    // The pixels are already copied into the picture, so the icon can go.
    if (icon != nullptr)
        ::DestroyIcon(icon);
    return picture;
}

HIMAGELIST ButtonImageList(const TPicture& picture, int side)
{
    if (picture.size == 0)
        return nullptr;
    // A 32-bit list without a mask: transparency comes from the bitmaps' alpha. It starts with
    // room for the six state images and does not grow.
    HIMAGELIST list = ::ImageList_Create(side, side, ILC_COLOR32, 6, 0);
    if (list == nullptr)
        return nullptr;
    HBITMAP normal = PictureBitmap(picture, side);
    HBITMAP grey = PictureBitmap(Greyed(picture), side);
    // Index 3 is the disabled state and gets the greyed bitmap. ImageList_Add copies each bitmap,
    // which is why both are deleted straight after.
    for (int state = 0; state < 6; ++state)
        ::ImageList_Add(list, state == 3 ? grey : normal, nullptr);
    ::DeleteObject(normal);
    ::DeleteObject(grey);
    return list;
}

}  // namespace app::win32
