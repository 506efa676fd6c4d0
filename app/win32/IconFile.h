// The pictures as icon files (.ico) of 16-colour images with their masks: the files
// that the resource script gives downloader.exe, written from the pictures alone.
#pragma once

#include "app/win32/Pictures.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace app::win32 {

// The standard 16-colour palette in its order, each 0xRRGGBB.
extern const std::array<std::uint32_t, 16> StandardPalette;

// The window icon's images: the 32 x 32 picture, and the same grown or shrunk for the
// small icon and the larger icons of a screen of higher resolution.
inline constexpr std::array<int, 5> WindowIconSides{16, 24, 32, 48, 64};

// The picture at side pixels, each pixel taken from the nearest picture pixel.
TPicture Resized(const TPicture& picture, int side);

// An icon file with one 4-bit image per picture, in their order; a pixel of alpha 0 is
// transparent (set in the mask). Throws std::invalid_argument for a colour outside the
// palette or a side outside 1 to 256.
std::vector<std::uint8_t> IconFile(const std::vector<TPicture>& images);

struct TResourceFile {
    std::string name;  // as the resource script names it, in app/win32/icons/
    std::vector<std::uint8_t> bytes;
};

// Every icon file of the resource script, made from the pictures.
std::vector<TResourceFile> ResourceFiles();

}  // namespace app::win32
