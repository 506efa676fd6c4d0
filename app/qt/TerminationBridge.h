// The system's requests to terminate as window events: on Linux the signals SIGTERM,
// SIGINT and SIGHUP, on Windows the console's Ctrl+C, Ctrl+Break and close. The
// callback runs in the event loop, never inside a signal handler or another thread.
// One implementation per platform (posix/, win32/).
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace app {

class TTerminationBridge : public QObject {
public:
    // Watches from now on; onTerminate runs once per request, on the user-interface
    // thread. One bridge per process.
    explicit TTerminationBridge(std::function<void()> onTerminate);
    ~TTerminationBridge() override;

    // Runs the callback with its exceptions shown in the error box; the platform's
    // watcher calls it in the event loop. A request that comes while the one before
    // is still held up (an error box from a save that failed at the close) ends the
    // program at once: the box's text on stderr, exit status 1.
    void Deliver();

private:
    std::function<void()> onTerminate_;
    bool delivering_ = false;
    std::unique_ptr<QObject> watcher_;  // the platform's listener, where it needs one
};

}  // namespace app
