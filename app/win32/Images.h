// The pictures as Win32 objects: a button's image list with its greyed copy for the
// disabled state, and the window icon.
#pragma once

#include "app/win32/Pictures.h"

#include <windows.h>
#include <commctrl.h>

namespace app::win32 {

// Six images in the order of the button states (normal, hot, pressed, disabled,
// default, stylus-hot), the greyed copy at the disabled one; scaled to side pixels.
HIMAGELIST ButtonImageList(const TPicture& picture, int side);
// The icon at side pixels, each picture pixel grown to a block.
HICON PictureIcon(const TPicture& picture, int side);

}  // namespace app::win32
