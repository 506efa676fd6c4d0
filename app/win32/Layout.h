// Where each control of the Win32 window sits and how large its fonts and images are:
// at 96 dots per inch, and the same for the screen's resolution.
#pragma once

#include <array>

namespace app::win32 {

struct TControlRect {
    int id;
    int left;
    int top;
    int width;
    int height;
};

inline constexpr int ClientWidth = 240;
inline constexpr int ClientHeight = 144;
inline constexpr int BaseDpi = 96;

// The controls in the order they are created.
extern const std::array<TControlRect, 10> ControlRects;

inline constexpr int FontPoints = 8;         // the labels, the selector, the buttons; Edit1 in bold
inline constexpr int MessageFontPoints = 9;  // Edit2, bold
inline constexpr int ItemHeight = 13;        // a line of the selector's list, at 96 dots per inch
inline constexpr int ListItems = 6;          // the selector's list shows this many lines
inline constexpr int ImageMargin = 2;        // left of a button's image, at 96 dots per inch

// A length in pixels at 96 dots per inch, at dpi dots per inch: rounded to the nearest
// pixel, halves away from zero.
int Scaled(int length, int dpi);
TControlRect Scaled(const TControlRect& rect, int dpi);
// The rectangle of the control with this identifier, at 96 dots per inch.
TControlRect ControlRect(int id);

// Everything of the window that depends on the resolution, at dpi dots per inch: each
// length scaled from its value at 96, each font from its size in points. The window
// is laid out by it when it is made and again when it moves to a screen of another
// resolution.
struct TWindowLayout {
    int dpi = BaseDpi;
    int clientWidth = 0;
    int clientHeight = 0;
    std::array<TControlRect, 10> controls{};  // in the order of ControlRects
    int fontHeight = 0;                       // character height in pixels of FontPoints
    int messageFontHeight = 0;                // the same of MessageFontPoints
    int itemHeight = 0;
    int listHeight = 0;  // the open list below the selector: ListItems lines and its border
    int imageSide = 0;   // the button images, drawn GlyphSize pixels square at 96
    int imageMargin = 0;
};
TWindowLayout WindowLayout(int dpi);
// A size in points as pixels at dpi dots per inch, rounded to the nearest pixel.
int PointsToPixels(int points, int dpi);

}  // namespace app::win32
