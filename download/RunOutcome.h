// How a download run ended: the window shows only the messages, a terminal gives
// each outcome its own exit code.
#pragma once

namespace download {

enum class RunOutcome {
    NotStarted,  // Busy was already set
    PortNotOpened,
    SearchCancelled,  // a cancel came while searching for the bootloader
    SearchTimedOut,   // the search limit passed with no answer
    PortGone,         // the port went away during the search (only when asked for)
    Written,
    BadLine,         // "Hex file ERROR."
    FileChanged,     // "Hex file ERROR.": the file changed between or during the passes
    ExchangeFailed,  // no reply or a wrong reply
    ImageRefused,    // the board's own words could not be had: nothing was sent
    Cancelled,       // cancelled while writing, at the end command or the final pulse, or while
                     // a network port waited for its server
};

}  // namespace download
