// The operator's lines on Linux: poll and read on standard input, tcflush for the
// keys typed ahead on a terminal.
#include "cli/station/InputLines.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace cli::platform {
namespace {

// What came on standard input after the last line taken.
struct InputState {
    std::string pending;
    bool ended = false;
};
InputState input;

// No byte will come: a last line without its line break counts as a whole one.
void EndInput()
{
    input.ended = true;
    if (!input.pending.empty() && input.pending.back() != '\n')
        input.pending.push_back('\n');
}

bool TakeLine()
{
    const std::size_t end = input.pending.find('\n');
    if (end == std::string::npos)
        return false;
    input.pending.erase(0, end + 1);
    return true;
}

// Reads what standard input has now, without waiting; false at its end.
bool ReadAvailableInput(int waitMs)
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, waitMs);
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    if ((fd.revents & POLLNVAL) != 0)
        return false;
    char buffer[512];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0)
        return errno == EINTR || errno == EAGAIN;
    if (count == 0)
        return false;
    input.pending.append(buffer, static_cast<std::size_t>(count));
    return true;
}

// Takes what standard input has now, without waiting; a writer that never stops
// (yes |) is read for a while only.
void ReadAllAvailableInput()
{
    constexpr int MostReads = 128;
    for (int reads = 0; !input.ended && reads < MostReads; ++reads) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0)
            break;
        if (!ReadAvailableInput(0))
            EndInput();
    }
}

}  // namespace

InputEvent WaitForInputLine(std::chrono::milliseconds limit)
{
    if (TakeLine())
        return InputEvent::Line;
    if (!input.ended && !ReadAvailableInput(static_cast<int>(limit.count())))
        EndInput();
    if (TakeLine())
        return InputEvent::Line;
    return input.ended ? InputEvent::Ended : InputEvent::None;
}

void DiscardPendingInput()
{
    if (::isatty(STDIN_FILENO) == 1)
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    ReadAllAvailableInput();
    input.pending.clear();
}

std::size_t PendingInputLines()
{
    ReadAllAvailableInput();
    return static_cast<std::size_t>(std::count(input.pending.begin(), input.pending.end(), '\n'));
}

bool TakeInputLineBeyond(std::size_t keep)
{
    // Only a line's coming counts, not its text: any one of them may go.
    return PendingInputLines() > keep && TakeLine();
}

bool InputEnded()
{
    ReadAllAvailableInput();
    return input.ended;
}

}  // namespace cli::platform
