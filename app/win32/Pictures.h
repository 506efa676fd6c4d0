// The window's own pictures as pixels, drawn in code in colours of the 16-colour
// palette: the three 18 x 18 button glyphs and the 32 x 32 icon, from which the
// program's icon resources are made (IconFile.h); and the greyed copy of a glyph.
#pragma once

#include <cstdint>
#include <vector>

namespace app::win32 {

inline constexpr int GlyphSize = 18;
inline constexpr int IconSize = 32;

// Square, rows from the top, each pixel 0xAARRGGBB; alpha is 0 or 255.
struct TPicture {
    int size = 0;
    std::vector<std::uint32_t> pixels;
};

TPicture CancelPicture();  // red cross
TPicture WritePicture();   // green check mark
TPicture ClosePicture();   // exit door
TPicture IconPicture();    // a chip with an arrow coming down onto it
// The same shape, every pixel lightened to a grey, for the disabled state.
TPicture Greyed(const TPicture& picture);

}  // namespace app::win32
