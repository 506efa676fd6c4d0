// Tooltips from comctl32: each control a tool by its window handle.
#include "app/win32/Tooltips.h"

#include <commctrl.h>

namespace app::win32 {
namespace {

constexpr int TipWidth = 400;  // a long reason wraps instead of running off the screen

TOOLINFOA Tool(HWND owner, HWND control, const std::string& text)
{
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    // TTF_IDISHWND makes uId the control's handle, so the whole control is the tool. TTF_SUBCLASS
    // lets the tooltip watch the control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = owner;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<char*>(text.c_str());
    return tool;
}

}  // namespace

void TTooltips::Create(HINSTANCE instance, HWND owner)
{
    owner_ = owner;
    // TTS_NOPREFIX shows ampersands as written. TTS_ALWAYSTIP shows tips even while the owner
    // window is inactive.
    tip_ = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                             instance, nullptr);
    if (tip_ != nullptr)
        ::SendMessageA(tip_, TTM_SETMAXTIPWIDTH, 0, TipWidth);
}

void TTooltips::Add(HWND control, const std::string& text)
{
    // Add and Update both do nothing when Create made no tooltip window or the control handle is
    // null.
    if (tip_ == nullptr || control == nullptr)
        return;
    TOOLINFOA tool = Tool(owner_, control, text);
    ::SendMessageA(tip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

void TTooltips::Update(HWND control, const std::string& text)
{
    if (tip_ == nullptr || control == nullptr)
        return;
    // The tool is found by the same owner and control handle that Add registered.
    TOOLINFOA tool = Tool(owner_, control, text);
    ::SendMessageA(tip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace app::win32
