// The interrupt signals on Linux: sigaction for SIGINT, SIGTERM and SIGHUP, and
// SIGPIPE and SIGXFSZ ignored.
#include "cli/common/Interrupts.h"

#include <csignal>

namespace cli::platform {
namespace {

volatile std::sig_atomic_t interruptSeen = 0;

extern "C" void OnInterrupt(int)
{
    interruptSeen = 1;
}

}  // namespace

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A hang-up (the terminal closed, the session ended) ends the run as a cancel
    // does, so that the lines are lowered and the port is let go; under nohup, which
    // leaves it ignored, the run goes on as it asks.
    struct sigaction hangUp {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Past RLIMIT_FSIZE a write fails with EFBIG and the trace tells it; the signal
    // would end the program in the middle of a download with the port still held.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted()
{
    return interruptSeen != 0;
}

}  // namespace cli::platform
