// ProgressBar1: the common progress bar, range 0 to 100, drawn in segments.
#pragma once

#include <windows.h>

namespace app::win32 {

HWND CreateSegmentedProgressBar(HWND parent, HINSTANCE instance, int id, const RECT& place);

}  // namespace app::win32
