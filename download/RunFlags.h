// The two flags that a download run shares with the window's handlers.
// The window keeps the one instance with the rest of its shared state.
#pragma once

namespace download {

struct RunFlags {
    bool Busy = false;             // a run is in progress; a nested Write does nothing
    bool CancelRequested = false;  // Cancel, Esc, a port change or closing asked to stop
};

}  // namespace download
