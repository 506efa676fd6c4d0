// The error box over the main window, which stays on top of other windows.
#include "app/win32/ErrorBox.h"

#include "app/form/ErrorText.h"

#include <string>

namespace app::win32 {

void ShowErrorBox(HWND owner, std::string_view text)
{
    const std::string shown = WithPeriod(text);
    ::MessageBoxA(owner, shown.c_str(), ApplicationTitle, MB_OK | MB_ICONERROR | MB_TOPMOST | MB_TASKMODAL);
}

}  // namespace app::win32
