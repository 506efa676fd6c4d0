// Painting of the segmented progress bar: frame, inner border, and one segment
// after another up to the position.
#include "app/qt/SegmentedProgressBar.h"

#include <QPainter>
#include <qdrawutil.h>

namespace app {
namespace {
constexpr int FrameWidth = 1;
constexpr int InnerBorder = 2;
constexpr int SegmentGap = 2;
}  // namespace

TSegmentedProgressBar::TSegmentedProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
}

void TSegmentedProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    qDrawShadePanel(&painter, rect(), palette(), true, FrameWidth);

    // The bars are drawn inside the frame and the border on each side: a 100 by 20 widget gives an
    // inner area of 94 by 14.
    const QRect inner = rect().adjusted(FrameWidth + InnerBorder, FrameWidth + InnerBorder,
                                        -(FrameWidth + InnerBorder), -(FrameWidth + InnerBorder));
    const int span = maximum() - minimum();
    // With no inner area, or a maximum not above the minimum, only the background and frame are
    // drawn.
    if (inner.isEmpty() || span <= 0)
        return;
    // Widened to long long so that width times position cannot overflow: width 94, range 0 to 100,
    // value 50 gives 47 pixels.
    const int filled = static_cast<int>(static_cast<long long>(inner.width()) * (value() - minimum()) / span);
    // Each segment is two thirds of the inner height, at least 2 pixels: a height of 14 gives 9,
    // then a 2-pixel gap.
    const int segment = std::max(2, inner.height() * 2 / 3);
    // The clip cuts the last segment off at the filled width instead of letting it run past the
    // position.
    painter.setClipRect(QRect(inner.left(), inner.top(), filled, inner.height()));
    for (int x = inner.left(); x < inner.left() + filled; x += segment + SegmentGap)
        painter.fillRect(QRect(x, inner.top(), segment, inner.height()),
                         palette().color(QPalette::Highlight));
}

}  // namespace app
