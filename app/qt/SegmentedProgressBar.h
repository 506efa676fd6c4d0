// The progress bar ProgressBar1: a sunken frame, a 2-pixel inner border and the
// position drawn as separate segments, the same under every widget style.
#pragma once

#include <QProgressBar>

namespace app {

class TSegmentedProgressBar : public QProgressBar {
public:
    explicit TSegmentedProgressBar(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace app
