// Brings the real downloader.exe into a state worth a picture and holds it there:
// "download" (a whole download to COM1 done) or "port-list" (the port list open).
// Prints the screen rectangle to take, then waits for the file named last to appear.
// Usage: win_window_pose download|port-list DOWNLOADER.EXE FILE.HEX DONE-FILE
#include "tests/windows/WindowDriver.h"

#include "app/win32/ControlIds.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace windows_drive;

namespace {

bool Exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: win_window_pose download|port-list DOWNLOADER.EXE FILE.HEX DONE-FILE\n");
        return 2;
    }
    const std::string pose = argv[1], doneFile = argv[4];
    TProgramCopy copy(argv[2]);
    if (!copy.Copied())
        return 1;
    copy.WriteSettings("[Setup]\r\nPort=COM1\r\n");
    TDrivenWindow window(copy, argv[3]);
    if (!window.FindWindow())
        return 1;
    if (!window.WaitForInformation("File Written Correctly.", std::chrono::seconds(120)))
        return 1;
    RECT shot{};
    ::GetWindowRect(window.Window(), &shot);
    if (pose == "port-list") {
        window.PressKey(VK_TAB);
        window.PressKey(VK_TAB);
        window.PressKey(VK_F4);
        if (!window.WaitUntil([&] { return window.ListOpen(); }))
            return 1;
        // The open list is a window of its own, which may reach below the window.
        RECT list{};
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        if (::GetComboBoxInfo(window.Control(app::win32::IdComboBox2), &info) && info.hwndList)
            ::GetWindowRect(info.hwndList, &list);
        shot.bottom = std::max(shot.bottom, list.bottom);
        shot.right = std::max(shot.right, list.right);
    }
    // Let the last paint reach the screen.
    ::Sleep(500);
    std::printf("%ldx%ld+%ld+%ld\n", shot.right - shot.left, shot.bottom - shot.top, shot.left, shot.top);
    std::fflush(stdout);
    window.WaitUntil([&] { return Exists(doneFile); }, std::chrono::seconds(60));
    window.PostClose();
    return window.WaitForExit() ? 0 : 1;
}
