// Timer1 over a Qt object timer: precise, so that a tick never comes early, and
// refused starts reported as the run's error.
#include "app/qt/PulseTimer.h"

#include "download/RunError.h"

#include <QTimerEvent>

namespace app {

TPulseTimer::~TPulseTimer()
{
    if (timerId_ != 0)
        killTimer(timerId_);
}

void TPulseTimer::SetEnabled(bool enabled)
{
    if (enabled == Enabled())
        return;
    if (!enabled) {
        killTimer(timerId_);
        timerId_ = 0;
        return;
    }
    timerId_ = startTimer(interval_, Qt::PreciseTimer);
    if (timerId_ == 0)
        throw download::RunError("Not enough timers available");
}

void TPulseTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timerId_ && OnTimer)
        OnTimer();
}

}  // namespace app
