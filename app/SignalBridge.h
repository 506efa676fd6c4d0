// Termination signals as window events: the signal handler only writes to a pipe,
// and a socket notifier on the pipe's other end runs the callback in the event loop.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace app {

class TSignalBridge : public QObject {
public:
    // Catches each of the signals from now on; onSignal runs once per delivery,
    // on the user-interface thread. One bridge per process.
    TSignalBridge(std::initializer_list<int> signalNumbers, std::function<void()> onSignal);
    ~TSignalBridge() override;

private:
    void Drain();

    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace app
