// Writes the window icon as a PNG of the size asked, so that the icons the package
// installs into the desktop's icon theme are the window's own picture.
#include "app/qt/ButtonImages.h"

#include <QString>

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    int size = 0;
    const std::string_view text = argc == 3 ? argv[1] : "";
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (argc != 3 || error != std::errc{} || end != text.data() + text.size() || size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: iconrender SIZE FILE.png   (SIZE from 16 to 1024 pixels)\n");
        return 2;
    }
    if (!app::WindowIconImage(size).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "iconrender: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
