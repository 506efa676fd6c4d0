// Where each control of the Win32 window sits: its rectangle at 96 dots per inch, and
// the same scaled for the screen's resolution.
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

// A length in pixels at 96 dots per inch, at dpi dots per inch: rounded to the nearest
// pixel, halves away from zero.
int Scaled(int length, int dpi);
TControlRect Scaled(const TControlRect& rect, int dpi);
// The rectangle of the control with this identifier, at 96 dots per inch.
TControlRect ControlRect(int id);

}  // namespace app::win32
