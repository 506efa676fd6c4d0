// Drawing of the glyphs and the icon into pixels.
#include "app/win32/Pictures.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace app::win32 {
namespace {

// Every colour has 0xFF in its top byte, so it is opaque; a pixel that no drawing call touches
// keeps 0, which is transparent.
constexpr std::uint32_t Black = 0xFF000000;
constexpr std::uint32_t Maroon = 0xFF800000;
constexpr std::uint32_t Red = 0xFFFF0000;
constexpr std::uint32_t Green = 0xFF008000;
constexpr std::uint32_t Lime = 0xFF00FF00;
constexpr std::uint32_t Olive = 0xFF808000;
constexpr std::uint32_t Yellow = 0xFFFFFF00;
constexpr std::uint32_t Gray = 0xFF808080;
constexpr std::uint32_t Silver = 0xFFC0C0C0;
constexpr std::uint32_t White = 0xFFFFFFFF;

struct TPoint {
    int x;
    int y;
};

// Draws into one TPicture. Every drawing call ends in Point, which drops pixels outside the
// square, so a shape may run past the edges. Take moves the picture out, so it is the last call.
class TCanvas {
public:
    explicit TCanvas(int size)
    {
        picture_.size = size;
        // This makes size * size pixels, all 0, so the whole picture starts out transparent.
        picture_.pixels.assign(static_cast<std::size_t>(size * size), 0);
    }

    void Point(int x, int y, std::uint32_t colour)
    {
        // Clipping: a pen square at x = -1 on an 18-pixel canvas loses only that column.
        if (x >= 0 && y >= 0 && x < picture_.size && y < picture_.size)
            picture_.pixels[static_cast<std::size_t>(y * picture_.size + x)] = colour;
    }

    void Fill(int left, int top, int width, int height, std::uint32_t colour)
    {
        // A width or height of zero or less draws nothing, because the loops never run.
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
                Point(x, y, colour);
    }

    // A line drawn with a square pen of the given width.
    void Line(TPoint from, TPoint to, int width, std::uint32_t colour)
    {
        // This is Bresenham's error-term stepping. dy is kept negative so that one error value
        // steers both axes.
        const int dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
        const int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
        int error = dx + dy;
        // The offset centres the square pen on the line. For width 4 the offset is 1, so each step
        // covers at - 1 to at + 2. For width 1 the offset is 0.
        const int offset = (width - 1) / 2;
        for (TPoint at = from;;) {
            Fill(at.x - offset, at.y - offset, width, width, colour);
            if (at.x == to.x && at.y == to.y)
                break;
            // Both tests can pass in one round, which makes a diagonal step. From {4,4} to
            // {13,13}: dx = 9, dy = -9 and error = 0. Then twice = 0 passes both tests, error goes
            // back to 0, and every step is diagonal.
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                at.x += sx;
            }
            if (twice <= dx) {
                error += dx;
                at.y += sy;
            }
        }
    }

    void Polyline(std::initializer_list<TPoint> points, int width, std::uint32_t colour)
    {
        // previous points into the list's backing array, which lives until this call returns.
        const TPoint* previous = nullptr;
        for (const TPoint& point : points) {
            if (previous)
                Line(*previous, point, width, colour);
            previous = &point;
        }
    }

    // The pixels whose centres lie inside the polygon, and its outline.
    void Polygon(std::initializer_list<TPoint> points, std::uint32_t colour)
    {
        const std::vector<TPoint> corners(points);
        for (int y = 0; y < picture_.size; ++y)
            for (int x = 0; x < picture_.size; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                bool inside = false;
                // This is the even-odd crossing test. j trails i, so the first edge joins the last
                // corner to the first. The y test passes only when a.y and b.y differ, so the
                // division never divides by zero.
                for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
                    const TPoint& a = corners[i];
                    const TPoint& b = corners[j];
                    if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x)
                        inside = !inside;
                }
                if (inside)
                    Point(x, y, colour);
            }
        // The centre test can leave out edge pixels whose centres fall just outside the polygon;
        // the 1-pixel outline fills them in.
        for (std::size_t i = 0; i < corners.size(); ++i)
            Line(corners[i], corners[(i + 1) % corners.size()], 1, colour);
    }

    TPicture Take() { return std::move(picture_); }

private:
    TPicture picture_;
};

}  // namespace

TPicture CancelPicture()
{
    TCanvas canvas(GlyphSize);
    // The wide maroon stroke goes down first and the narrow red stroke over it. Width 4 covers -1
    // to +2 and width 2 covers 0 to +1, so one maroon pixel stays on each side of the red.
    for (const auto& [width, colour] : {std::pair{4, Maroon}, std::pair{2, Red}}) {
        canvas.Line({4, 4}, {13, 13}, width, colour);
        canvas.Line({13, 4}, {4, 13}, width, colour);
    }
    return canvas.Take();
}

TPicture WritePicture()
{
    TCanvas canvas(GlyphSize);
    // This uses the same two-pass border as the cross, with green under lime.
    canvas.Polyline({{2, 9}, {6, 13}, {15, 3}}, 4, Green);
    canvas.Polyline({{2, 9}, {6, 13}, {15, 3}}, 1, Lime);
    return canvas.Take();
}

TPicture ClosePicture()
{
    TCanvas canvas(GlyphSize);
    // Door frame, the dark opening, and the door leaf swung open towards the viewer.
    canvas.Fill(4, 1, 11, 16, Black);
    // The black fill covers x 4 to 14 and y 1 to 16, and the gray fill covers x 5 to 13 and y 2 to
    // 16. That leaves black one pixel wide on the left, top and right, with none at the bottom.
    canvas.Fill(5, 2, 9, 15, Gray);
    canvas.Polygon({{5, 2}, {10, 4}, {10, 17}, {5, 16}}, Olive);
    canvas.Line({6, 3}, {6, 15}, 1, Yellow);
    canvas.Point(9, 10, Black);
    // Threshold.
    canvas.Line({1, 17}, {16, 17}, 1, Silver);
    return canvas.Take();
}

TPicture IconPicture()
{
    TCanvas canvas(IconSize);
    // The chip: a black body with silver pins on both long sides and a notch.
    for (int x = 7; x <= 23; x += 4) {
        canvas.Fill(x, 12, 2, 3, Silver);
        canvas.Fill(x, 28, 2, 3, Silver);
    }
    canvas.Fill(5, 15, 22, 13, Black);
    // The outline runs along the body's own edge pixels, x 5 to 26 and y 15 to 27.
    canvas.Polyline({{5, 15}, {26, 15}, {26, 27}, {5, 27}, {5, 15}}, 1, Gray);
    canvas.Fill(8, 19, 2, 4, Gray);
    canvas.Fill(7, 20, 4, 2, Gray);
    canvas.Line({14, 21}, {23, 21}, 1, White);
    // The arrow: code going down into the chip.
    canvas.Fill(13, 0, 6, 6, Red);
    canvas.Polygon({{9, 6}, {22, 6}, {16, 12}}, Red);
    return canvas.Take();
}

TPicture Greyed(const TPicture& picture)
{
    TPicture grey = picture;
    for (std::uint32_t& pixel : grey.pixels) {
        // Transparent pixels are left as they are, so the greyed copy keeps the glyph's shape.
        if ((pixel >> 24) == 0)
            continue;
        const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
        // The weights add up to 32, so the sum divided by 32 lies between 0 and 255. Halving it
        // and adding 128 gives 128 to 255, so every grey is light. For Red: 2805 / 32 = 87, and 87
        // / 2 = 43, giving level 171. Black gives 128 and White gives 255.
        const int level = 128 + (red * 11 + green * 16 + blue * 5) / 32 / 2;
        pixel = (pixel & 0xFF000000) | static_cast<std::uint32_t>(level << 16 | level << 8 | level);
    }
    return grey;
}

}  // namespace app::win32
