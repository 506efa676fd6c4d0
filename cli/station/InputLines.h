// The operator's lines on standard input (Enter for the next board), waited for in
// slices so that the caller keeps watching its device and the interrupts meanwhile.
#pragma once

#include <chrono>
#include <cstddef>

namespace cli::platform {

// Only a line's coming counts, not its text.
enum class InputEvent {
    None,   // no whole line came within the limit
    Line,   // one line came (a last line without its line break counts too)
    Ended,  // end of input: no line will come
};
InputEvent WaitForInputLine(std::chrono::milliseconds limit);
// Drops what has come on standard input and was not taken yet: on a terminal the
// keys typed ahead, on a pipe the lines already there.
void DiscardPendingInput();
// The whole lines standard input holds now that no wait has taken, after taking
// without waiting what has come.
std::size_t PendingInputLines();
// Takes, without waiting, one line when more than `keep` are there: true when it did.
// Lines that were there before stay for the waits that follow.
bool TakeInputLineBeyond(std::size_t keep);
// Standard input has ended, as far as what has come shows: no line will come beyond
// those pending (a last line without its line break is one of them).
bool InputEnded();

}  // namespace cli::platform
