// Drawing of the glyphs and the icon, in colours of the 16-colour palette; the
// greyed copy keeps the shape and lightens every pixel to a grey.
#include "app/qt/ButtonImages.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace app {
namespace {

// The 16-colour palette colours that the images use.
const QColor Black(0, 0, 0);
const QColor Maroon(128, 0, 0);
const QColor Red(255, 0, 0);
const QColor Green(0, 128, 0);
const QColor Lime(0, 255, 0);
const QColor Olive(128, 128, 0);
const QColor Yellow(255, 255, 0);
const QColor Gray(128, 128, 128);
const QColor Silver(192, 192, 192);
const QColor White(255, 255, 255);

QImage Paint(int size, const std::function<void(QPainter&)>& draw)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    draw(painter);
    return image;
}

QImage Greyed(const QImage& source)
{
    QImage grey = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            if (alpha == 0)
                continue;
            const int level = 128 + qGray(row[x]) / 2;
            row[x] = qRgba(level, level, level, alpha);
        }
    }
    return grey;
}

QIcon Glyph(const QImage& image)
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(Greyed(image)), QIcon::Disabled);
    return icon;
}

}  // namespace

QIcon CancelGlyph()
{
    return Glyph(Paint(GlyphSize, [](QPainter& p) {
        p.setPen(QPen(Maroon, 4, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(4, 4, 13, 13);
        p.drawLine(13, 4, 4, 13);
        p.setPen(QPen(Red, 2, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(4, 4, 13, 13);
        p.drawLine(13, 4, 4, 13);
    }));
}

QIcon WriteGlyph()
{
    return Glyph(Paint(GlyphSize, [](QPainter& p) {
        const QPolygon check({QPoint(2, 9), QPoint(6, 13), QPoint(15, 3)});
        p.setPen(QPen(Green, 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawPolyline(check);
        p.setPen(QPen(Lime, 1));
        p.drawPolyline(check);
    }));
}

QIcon CloseGlyph()
{
    return Glyph(Paint(GlyphSize, [](QPainter& p) {
        // Door frame, the dark opening, and the door leaf swung open towards the viewer.
        p.fillRect(QRect(4, 1, 11, 16), Black);
        p.fillRect(QRect(5, 2, 9, 15), Gray);
        p.setPen(Qt::NoPen);
        p.setBrush(Olive);
        p.drawPolygon(QPolygon({QPoint(5, 2), QPoint(10, 4), QPoint(10, 17), QPoint(5, 16)}));
        p.setPen(Yellow);
        p.drawLine(6, 3, 6, 15);
        p.setPen(Black);
        p.drawPoint(9, 10);
        // Threshold.
        p.setPen(Silver);
        p.drawLine(1, 17, 16, 17);
    }));
}

namespace {

QImage WindowIconPicture()
{
    return Paint(WindowIconSize, [](QPainter& p) {
        // The chip: a black body with silver pins on both long sides and a notch.
        for (int x = 7; x <= 23; x += 4) {
            p.fillRect(QRect(x, 12, 2, 3), Silver);
            p.fillRect(QRect(x, 28, 2, 3), Silver);
        }
        p.fillRect(QRect(5, 15, 22, 13), Black);
        p.setPen(Gray);
        p.drawRect(QRect(5, 15, 21, 12));
        p.setBrush(Gray);
        p.drawEllipse(QRect(7, 19, 4, 4));
        p.setPen(White);
        p.drawLine(14, 21, 23, 21);
        // The arrow: code going down into the chip.
        p.setPen(Qt::NoPen);
        p.setBrush(Red);
        p.drawRect(QRect(13, 0, 6, 6));
        p.drawPolygon(QPolygon({QPoint(9, 6), QPoint(22, 6), QPoint(16, 12)}));
    });
}

}  // namespace

QIcon WindowIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(WindowIconPicture()));
    return icon;
}

QImage WindowIconImage(int size)
{
    const QImage picture = WindowIconPicture();
    if (size == WindowIconSize)
        return picture;
    // Blocks of whole pixels at least twice the size asked, so that the smoothing
    // below averages neighbouring blocks rather than inventing pixels.
    const int factor =
        size % WindowIconSize == 0 ? size / WindowIconSize : (2 * size + WindowIconSize - 1) / WindowIconSize;
    const int blocks = WindowIconSize * factor;
    const QImage grown = picture.scaled(blocks, blocks, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (blocks == size)
        return grown;
    return grown.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace app
