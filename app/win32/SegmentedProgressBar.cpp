// The progress bar without PBS_SMOOTH: the classic look draws it in blocks, and the
// visual styles in their own segments.
#include "app/win32/SegmentedProgressBar.h"

#include <commctrl.h>

namespace app::win32 {

HWND CreateSegmentedProgressBar(HWND parent, HINSTANCE instance, int id, const RECT& place)
{
    HWND bar =
        ::CreateWindowExA(0, PROGRESS_CLASSA, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, place.left,
                          place.top, place.right - place.left, place.bottom - place.top, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (bar != nullptr) {
        ::SendMessageA(bar, PBM_SETRANGE32, 0, 100);
        ::SendMessageA(bar, PBM_SETPOS, 0, 0);
    }
    return bar;
}

}  // namespace app::win32
