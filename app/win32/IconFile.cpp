// Writing pictures into the icon file format: a directory of images, each a 4-bit
// device-independent bitmap of double height (colours, then the mask), rows from the bottom.
#include "app/win32/IconFile.h"

#include <algorithm>
#include <stdexcept>

namespace app::win32 {

// Entries are 0xRRGGBB; a picture may use only these exact colours.
const std::array<std::uint32_t, 16> StandardPalette{
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

namespace {

constexpr std::uint16_t IconType = 1;  // the directory holds icons, not cursors
constexpr std::size_t DirectorySize = 6;
constexpr std::size_t EntrySize = 16;
constexpr std::uint32_t HeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint16_t BitsPerPixel = 4;
constexpr int MaxSide = 256;

// Appends integers low byte first to the vector it refers to: U32(40) adds 28 00 00 00.
class TWriter {
public:
    explicit TWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void U8(std::uint32_t value) { out_.push_back(static_cast<std::uint8_t>(value)); }
    void U16(std::uint32_t value)
    {
        U8(value & 0xFF);
        U8(value >> 8 & 0xFF);
    }
    void U32(std::uint32_t value)
    {
        U16(value & 0xFFFF);
        U16(value >> 16);
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Rows of a bitmap are padded to whole 32-bit words.
std::size_t RowBytes(int side, int bits)
{
    // A 16-pixel side takes 8 bytes at 4 bits and 4 at 1 bit; a 3-pixel side takes 4 at either.
    return static_cast<std::size_t>((side * bits + 31) / 32 * 4);
}

std::uint8_t PaletteIndex(std::uint32_t pixel)
{
    // The alpha byte is masked off before matching; a colour outside the palette throws.
    const auto found = std::find(StandardPalette.begin(), StandardPalette.end(), pixel & 0xFFFFFF);
    if (found == StandardPalette.end())
        throw std::invalid_argument("a picture's colour is not one of the 16 colours");
    return static_cast<std::uint8_t>(found - StandardPalette.begin());
}

bool Transparent(std::uint32_t pixel)
{
    // Only an alpha of exactly 0 is transparent; any other alpha counts as opaque.
    return (pixel >> 24) == 0;
}

// The image as it is stored: header, palette, colour indexes, mask.
std::vector<std::uint8_t> IconImage(const TPicture& picture)
{
    const int side = picture.size;
    // The pixel count must be side times side, so a short or long pixel list is refused as well.
    if (side < 1 || side > MaxSide || picture.pixels.size() != static_cast<std::size_t>(side * side))
        throw std::invalid_argument("an icon image is 1 to 256 pixels square");
    const std::size_t colourRow = RowBytes(side, BitsPerPixel), maskRow = RowBytes(side, 1);
    const std::size_t bitsSize = (colourRow + maskRow) * static_cast<std::size_t>(side);

    std::vector<std::uint8_t> image;
    TWriter out(image);
    out.U32(HeaderSize);
    out.U32(static_cast<std::uint32_t>(side));
    // The colour rows and the mask rows form one bitmap, hence twice the height.
    out.U32(static_cast<std::uint32_t>(2 * side));  // the colours and the mask
    out.U16(1);                                     // planes
    out.U16(BitsPerPixel);
    out.U32(0);  // no compression
    out.U32(static_cast<std::uint32_t>(bitsSize));
    out.U32(0);  // no preferred resolution
    out.U32(0);
    out.U32(0);  // every colour of the palette is used
    out.U32(0);
    // Each entry is stored blue, green, red, then a zero byte: 0x800000 becomes 00 00 80 00.
    for (const std::uint32_t colour : StandardPalette) {
        out.U8(colour & 0xFF);
        out.U8(colour >> 8 & 0xFF);
        out.U8(colour >> 16 & 0xFF);
        out.U8(0);
    }
    const auto pixel = [&picture, side](int x, int y) {
        return picture.pixels[static_cast<std::size_t>(y * side + x)];
    };
    // A transparent pixel has colour 0, so that the screen shows through unchanged.
    for (int y = side - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(colourRow, 0);
        for (int x = 0; x < side; ++x) {
            const std::uint8_t index = Transparent(pixel(x, y)) ? 0 : PaletteIndex(pixel(x, y));
            // Two pixels per byte, the even one in the high half: indexes 12 and 3 at x 0 and 1
            // give 0xC3.
            row[static_cast<std::size_t>(x / 2)] |=
                static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
        }
        image.insert(image.end(), row.begin(), row.end());
    }
    for (int y = side - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskRow, 0);
        for (int x = 0; x < side; ++x)
            if (Transparent(pixel(x, y)))
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        image.insert(image.end(), row.begin(), row.end());
    }
    return image;
}

}  // namespace

TPicture Resized(const TPicture& picture, int side)
{
    TPicture resized;
    resized.size = side;
    resized.pixels.resize(static_cast<std::size_t>(side * side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Nearest pixel by integer division: from 16 to 32 pixels, x 5 takes source column 2.
            // A side of 0 leaves the picture empty without dividing.
            const int px = x * picture.size / side, py = y * picture.size / side;
            resized.pixels[static_cast<std::size_t>(y * side + x)] =
                picture.pixels[static_cast<std::size_t>(py * picture.size + px)];
        }
    return resized;
}

std::vector<std::uint8_t> IconFile(const std::vector<TPicture>& images)
{
    std::vector<std::vector<std::uint8_t>> stored;
    for (const TPicture& picture : images)
        stored.push_back(IconImage(picture));

    std::vector<std::uint8_t> file;
    TWriter out(file);
    out.U16(0);
    out.U16(IconType);
    out.U16(static_cast<std::uint32_t>(images.size()));
    // The first image follows the 6-byte header and one 16-byte entry per image: with two images
    // it starts at 38.
    std::size_t offset = DirectorySize + EntrySize * images.size();
    for (std::size_t i = 0; i < images.size(); ++i) {
        // A side of 256 is written as 0.
        out.U8(static_cast<std::uint32_t>(images[i].size % MaxSide));
        out.U8(static_cast<std::uint32_t>(images[i].size % MaxSide));
        // 16 palette colours, then a reserved zero byte.
        out.U8(StandardPalette.size());
        out.U8(0);
        // One plane at 4 bits per pixel, as in each image's header.
        out.U16(1);
        out.U16(BitsPerPixel);
        out.U32(static_cast<std::uint32_t>(stored[i].size()));
        out.U32(static_cast<std::uint32_t>(offset));
        offset += stored[i].size();
    }
    for (const std::vector<std::uint8_t>& image : stored)
        file.insert(file.end(), image.begin(), image.end());
    return file;
}

std::vector<TResourceFile> ResourceFiles()
{
    std::vector<TPicture> windowIcon;
    const TPicture icon = IconPicture();
    // The window icon holds the icon picture once per side listed; each button file holds its
    // picture at its own size.
    for (const int side : WindowIconSides)
        windowIcon.push_back(Resized(icon, side));
    return {
        {"Downloader.ico", IconFile(windowIcon)},
        {"Cancel.ico", IconFile({CancelPicture()})},
        {"Close.ico", IconFile({ClosePicture()})},
        {"Write.ico", IconFile({WritePicture()})},
    };
}

}  // namespace app::win32
