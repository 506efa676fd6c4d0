// The window's own images, painted in code: the three 18 x 18 button glyphs with
// their greyed copies for the disabled state, and the 32 x 32 window icon.
#pragma once

#include <QIcon>

namespace app {

inline constexpr int kGlyphSize = 18;
inline constexpr int kWindowIconSize = 32;

QIcon CancelGlyph();  // red cross
QIcon WriteGlyph();   // green check mark
QIcon CloseGlyph();   // exit door
QIcon WindowIcon();   // a chip with an arrow coming down onto it

}  // namespace app
