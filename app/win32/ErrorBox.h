// The application's error box: MessageBoxA, caption "Downloader", with the period rule.
#pragma once

#include <windows.h>

#include <string_view>

namespace app::win32 {

void ShowErrorBox(HWND owner, std::string_view text);

}  // namespace app::win32
