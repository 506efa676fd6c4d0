// The pulse timer Timer1: off until switched on, then one tick event per interval.
// Switching it on fails loudly when the platform has no timer to give.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace app {

class TPulseTimer : public QObject {
public:
    explicit TPulseTimer(std::chrono::milliseconds interval) : interval_(interval) {}
    ~TPulseTimer() override;

    std::chrono::milliseconds Interval() const { return interval_; }
    bool Enabled() const { return timerId_ != 0; }
    // Throws download::RunError("Not enough timers available") when the timer
    // cannot be started; it then stays off.
    void SetEnabled(bool enabled);

    std::function<void()> OnTimer;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::chrono::milliseconds interval_;
    int timerId_ = 0;
};

}  // namespace app
