// The window's own images, painted in code: the three 18 x 18 button glyphs with
// their greyed copies for the disabled state, and the 32 x 32 window icon.
#pragma once

#include <QIcon>
#include <QImage>

namespace app {

inline constexpr int GlyphSize = 18;
inline constexpr int WindowIconSize = 32;

QIcon CancelGlyph();  // red cross
QIcon WriteGlyph();   // green check mark
QIcon CloseGlyph();   // exit door
QIcon WindowIcon();   // a chip with an arrow coming down onto it

// The window icon's picture at size x size pixels, for the desktop's icon theme:
// the 32 x 32 pixels that the window shows, each grown to a square block, and
// smoothed down where size is no multiple of 32.
QImage WindowIconImage(int size);

}  // namespace app
