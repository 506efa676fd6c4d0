// The self-pipe behind TTerminationBridge on Linux: the signal handler is
// async-signal-safe (one write), and a socket notifier on the reading end runs the
// callback once per signal delivered.
#include "app/qt/TerminationBridge.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace app {
namespace {

constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// File-scope pipe ends, because the signal handler can reach nothing else; they stay -1 until the
// constructor opens the pipe.
int wakeRead = -1;
int wakeWrite = -1;

extern "C" void WakeEventLoop(int)
{
    // write may change errno, and the code the signal interrupted may still read it.
    const int savedErrno = errno;
    const char byte = 1;
    (void)!::write(wakeWrite, &byte, 1);
    errno = savedErrno;
}

}  // namespace

TTerminationBridge::TTerminationBridge(std::function<void()> onTerminate)
    : onTerminate_(std::move(onTerminate))
{
    int ends[2];
    // Non-blocking, so the handler's write cannot hang on a full pipe and the read loop ends once
    // the pipe is empty; close-on-exec keeps both ends out of started programs.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Unable to watch for termination signals");
    wakeRead = ends[0];
    wakeWrite = ends[1];
    auto notifier = std::make_unique<QSocketNotifier>(wakeRead, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[64];
        ssize_t count = 0;
        // Each byte stands for one signal, so the callback runs once per byte read, until read
        // reports the pipe empty.
        while ((count = ::read(wakeRead, bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < count; ++i)
                Deliver();
    });
    watcher_ = std::move(notifier);

    struct sigaction action {};
    action.sa_handler = WakeEventLoop;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : TerminationSignals)
        ::sigaction(number, &action, nullptr);
}

TTerminationBridge::~TTerminationBridge()
{
    // The default actions come back before the pipe is closed, so the handler never writes to a
    // closed descriptor.
    for (int number : TerminationSignals)
        ::signal(number, SIG_DFL);
    watcher_.reset();
    ::close(wakeRead);
    ::close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

}  // namespace app
