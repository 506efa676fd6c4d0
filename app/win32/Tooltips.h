// The controls' hints: one tooltip window that pops up while the mouse rests on a control.
#pragma once

#include <windows.h>

#include <string>

namespace app::win32 {

class TTooltips {
public:
    void Create(HINSTANCE instance, HWND owner);
    void Add(HWND control, const std::string& text);
    void Update(HWND control, const std::string& text);

private:
    HWND tip_ = nullptr;
    HWND owner_ = nullptr;
};

}  // namespace app::win32
