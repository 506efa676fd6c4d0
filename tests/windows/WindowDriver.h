// Drives the real downloader.exe from outside, as a user would: starts a fresh copy in
// a folder of its own, finds its window and controls, presses keys and reads back.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace windows_drive {

using namespace std::chrono_literals;

// How long a window may take to show what is awaited; every wait has such a limit.
inline constexpr std::chrono::milliseconds ShowLimit{20000};

// A copy of downloader.exe in a new folder under the temporary folder, with the
// settings file the case writes beside it; the folder is removed afterwards.
class TProgramCopy {
public:
    explicit TProgramCopy(const std::string& executable);
    ~TProgramCopy();
    TProgramCopy(const TProgramCopy&) = delete;
    TProgramCopy& operator=(const TProgramCopy&) = delete;

    std::string Folder() const { return folder_; }
    std::string Executable() const { return folder_ + "\\downloader.exe"; }
    std::string SettingsPath() const { return folder_ + "\\Loader.INI"; }
    void WriteSettings(const std::string& bytes) const;
    std::string ReadSettings() const;
    bool Copied() const { return copied_; }

private:
    std::string folder_;
    bool copied_ = false;
};

// The running program and its window. A program still running at the end is killed.
class TDrivenWindow {
public:
    // Starts the copy with the command line's first argument (none when empty).
    TDrivenWindow(const TProgramCopy& copy, const std::string& argument);
    ~TDrivenWindow();
    TDrivenWindow(const TDrivenWindow&) = delete;
    TDrivenWindow& operator=(const TDrivenWindow&) = delete;

    // The window of class TMainForm of this process, once shown; false at the limit.
    bool FindWindow();
    HWND Window() const { return window_; }
    HWND Control(int id) const;

    std::string Text(int id) const;
    std::string WindowTextOf(HWND window) const;
    int ProgressPosition() const;
    int Selection() const;  // the port selector's selected item
    bool ListOpen() const;
    HWND Focus() const;
    bool Enabled(int id) const;

    // Waits until the information window reads text; false at the limit.
    bool WaitForInformation(const std::string& text, std::chrono::milliseconds limit = ShowLimit) const;
    // Waits until the condition holds, checking every few milliseconds; false at the limit.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = ShowLimit) const;

    // Real key presses through the system's input queue, into the window in front.
    bool BringToFront() const;
    void PressKey(WORD key, bool alt = false, bool shift = false) const;
    void TypeText(const std::string& text) const;
    void OpenPortList() const;
    void Click(int id) const;
    void PostClose() const;

    // Waits for the program to end; kills it at the limit. Its exit code, or none.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds limit = ShowLimit);
    bool Running() const;

    // The dialog box of class #32770 that the process shows, once it is up.
    HWND WaitForDialog(std::chrono::milliseconds limit = ShowLimit) const;

    DWORD ProcessId() const { return process_.dwProcessId; }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    HWND window_ = nullptr;
};

}  // namespace windows_drive
