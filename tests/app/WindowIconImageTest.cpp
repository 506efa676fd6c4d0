// The icon theme's pictures are the window's own icon: its 32 x 32 pixels grown to
// blocks, and at a size that is no multiple of 32 a smoothed copy of the same.
#include "app/qt/ButtonImages.h"

#include <QPixmap>

#include <gtest/gtest.h>

namespace apptest {
namespace {

QImage WindowIconPixels()
{
    return app::WindowIcon().pixmap(app::WindowIconSize).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(WindowIconImage, At32IsTheWindowsIcon)
{
    EXPECT_EQ(app::WindowIconImage(32).convertToFormat(QImage::Format_ARGB32), WindowIconPixels());
}

TEST(WindowIconImage, At256EveryPixelIsAnEightByEightBlockOfTheWindowsIcon)
{
    const QImage window = WindowIconPixels();
    const QImage large = app::WindowIconImage(256).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(large.size(), QSize(256, 256));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(large.pixel(x, y), window.pixel(x / 8, y / 8)) << "at " << x << "," << y;
}

// The 48 picture halves the window's icon grown to 96: its pixel x covers pixels
// 2x/3 and (2x+1)/3 of the 32 one. Where both columns and both rows fall on one
// pixel of the window's icon, the colour is that pixel's.
TEST(WindowIconImage, At48KeepsTheColoursOfEveryWholePixel)
{
    const QImage window = WindowIconPixels();
    const QImage medium = app::WindowIconImage(48).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(medium.size(), QSize(48, 48));
    int whole = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const int left = (2 * x) / 3, right = (2 * x + 1) / 3;
            const int top = (2 * y) / 3, bottom = (2 * y + 1) / 3;
            if (left != right || top != bottom)
                continue;
            ++whole;
            ASSERT_EQ(medium.pixel(x, y), window.pixel(left, top)) << "at " << x << "," << y;
        }
    EXPECT_GT(whole, 48 * 48 / 4);
}

}  // namespace
}  // namespace apptest
