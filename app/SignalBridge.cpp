// The self-pipe behind TSignalBridge: the handler is async-signal-safe (one write),
// the reading end runs the callback once per signal delivered.
#include "app/SignalBridge.h"

#include "app/ErrorBox.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

int wakeRead = -1;
int wakeWrite = -1;
std::vector<int> caught;

extern "C" void WakeEventLoop(int)
{
    // errno is saved and restored around the write, so the code the signal interrupted sees its
    // own errno unchanged.
    const int savedErrno = errno;
    const char byte = 1;
    (void)!::write(wakeWrite, &byte, 1);
    errno = savedErrno;
}

}  // namespace

TSignalBridge::TSignalBridge(std::initializer_list<int> signalNumbers, std::function<void()> onSignal)
    : onSignal_(std::move(onSignal))
{
    int ends[2];
    // Non-blocking, so the handler's write never blocks on a full pipe, and Drain's read loop ends
    // when the pipe is empty instead of waiting; close-on-exec keeps both ends out of child
    // processes.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Unable to watch for termination signals");
    wakeRead = ends[0];
    wakeWrite = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(wakeRead, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });

    struct sigaction action {};
    action.sa_handler = WakeEventLoop;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls that the signal interrupts resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : signalNumbers) {
        ::sigaction(number, &action, nullptr);
        caught.push_back(number);
    }
}

TSignalBridge::~TSignalBridge()
{
    // The default actions come back before the pipe is closed, so no later signal reaches
    // WakeEventLoop.
    for (int number : caught)
        ::signal(number, SIG_DFL);
    caught.clear();
    notifier_.reset();
    ::close(wakeRead);
    ::close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

void TSignalBridge::Drain()
{
    char bytes[64];
    ssize_t count = 0;
    // Reads until the pipe is empty: three signals delivered before the notifier fired leave three
    // bytes, and the callback runs three times.
    while ((count = ::read(wakeRead, bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            RunGuarded(onSignal_);
}

}  // namespace app
