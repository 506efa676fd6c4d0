// The pictures of the program's icon resources as Win32 objects: the window icon, and
// a button's image list with its greyed copy for the disabled state.
#pragma once

#include "app/win32/Pictures.h"

#include <windows.h>
// <commctrl.h> uses the types of <windows.h>: it comes after it.
#include <commctrl.h>

namespace app::win32 {

// The icon resource's image for side pixels, as LoadImage picks or scales it; the
// caller destroys it. Null when the program has no such resource.
HICON ResourceIcon(HINSTANCE instance, int id, int side);
// An icon's pixels: its colours, alpha 0 where its mask leaves the screen showing.
// An empty picture when the icon cannot be read.
TPicture IconPixels(HICON icon);
// The icon resource's picture at side pixels.
TPicture ResourcePicture(HINSTANCE instance, int id, int side);

// Six images in the order of the button states (normal, hot, pressed, disabled,
// default, stylus-hot), the greyed copy at the disabled one; scaled to side pixels.
// Null for an empty picture.
HIMAGELIST ButtonImageList(const TPicture& picture, int side);

}  // namespace app::win32
