// Drives the real downloader.exe from outside: its process, its window found by class
// and process, its controls by identifier, real key presses, and texts read back.
#include "tests/windows/WindowDriver.h"

#include "app/win32/ControlIds.h"

#include <commctrl.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace windows_drive {
namespace {

// A window that does not answer a message within this is taken as hung.
constexpr UINT AnswerLimitMs = 2000;
// Pause between two tries of a WaitUntil condition. A wait can pass its limit by up to one
// interval plus the time of one try, and a try that asks a hung window can take up to
// AnswerLimitMs.
constexpr auto PollInterval = 20ms;

// Returns the long form of the temp path. When GetLongPathNameA fails, the short form is kept.
// Either form ends in a backslash, which the folder name in the TProgramCopy constructor is
// appended to.
std::string LongTempFolder()
{
    char shortPath[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, shortPath);
    char longPath[MAX_PATH] = {};
    if (::GetLongPathNameA(shortPath, longPath, MAX_PATH) == 0)
        return shortPath;
    return longPath;
}

std::string ClassOf(HWND window)
{
    char name[64] = {};
    ::GetClassNameA(window, name, static_cast<int>(sizeof(name)));
    return name;
}

// Carries the process and class into MatchWindow through the LPARAM, and carries the first match
// back out. found stays null when nothing matches.
struct WindowSearch {
    DWORD processId;
    const char* className;
    HWND found;
};

// Returning FALSE stops EnumWindows at the first visible top-level window that is owned by the
// process and has the class. Hidden windows of the same class are passed over.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ::IsWindowVisible(window) && ClassOf(window) == search->className) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND TopLevelWindow(DWORD processId, const char* className)
{
    WindowSearch search{processId, className, nullptr};
    ::EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Fills both the virtual key and its scan code, so a receiver that reads either one sees the same
// key.
INPUT KeyInput(WORD key, bool up)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

// All the events go in one SendInput call, so other input cannot fall between them. The result is
// not checked: blocked input is not reported.
void Send(std::vector<INPUT>& inputs)
{
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace

// --- TProgramCopy ---

TProgramCopy::TProgramCopy(const std::string& executable)
{
    // The folder name holds this test process's id and a counter. With id 4242, the first free
    // name is downloader-window-4242-0, and an existing folder moves the counter on to 1, then 2,
    // and so on.
    const std::string base = LongTempFolder();
    for (unsigned n = 0;; ++n) {
        folder_ =
            base + "downloader-window-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(n);
        if (::CreateDirectoryA(folder_.c_str(), nullptr))
            break;
        // Any other failure, or more than 1000 tries, leaves folder_ empty, so Copied() stays
        // false and the destructor has nothing to remove.
        if (::GetLastError() != ERROR_ALREADY_EXISTS || n > 1000) {
            folder_.clear();
            return;
        }
    }
    // TRUE refuses to overwrite, and the folder was just created empty.
    copied_ = ::CopyFileA(executable.c_str(), Executable().c_str(), TRUE) != 0;
}

TProgramCopy::~TProgramCopy()
{
    if (folder_.empty())
        return;
    // Clears the read-only attribute before deleting, because a test marks the settings file
    // read-only and DeleteFileA would fail on it. Subfolders are removed only if they are empty.
    WIN32_FIND_DATAA entry{};
    HANDLE find = ::FindFirstFileA((folder_ + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder_ + "\\" + name;
            ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ::RemoveDirectoryA(path.c_str());
            else
                ::DeleteFileA(path.c_str());
        } while (::FindNextFileA(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryA(folder_.c_str());
}

void TProgramCopy::WriteSettings(const std::string& bytes) const
{
    // Binary mode writes "\r\n" exactly as given, and trunc replaces any earlier settings. A
    // failed write is not reported.
    std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string TProgramCopy::ReadSettings() const
{
    // A missing or unreadable file reads as an empty string.
    std::ifstream file(SettingsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// --- TDrivenWindow ---

TDrivenWindow::TDrivenWindow(const TProgramCopy& copy, const std::string& argument)
{
    // An empty argument adds nothing to the command line, so the program starts with no argument
    // at all. The program runs in the copy's folder.
    std::string commandLine = "\"" + copy.Executable() + "\"";
    if (!argument.empty())
        commandLine += " \"" + argument + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    started_ = ::CreateProcessA(copy.Executable().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, copy.Folder().c_str(), &startup, &process_) != 0;
}

TDrivenWindow::~TDrivenWindow()
{
    if (!started_)
        return;
    // A program still running is ended with exit code 99 and waited on for up to 5 s before its
    // handles are closed.
    if (Running()) {
        ::TerminateProcess(process_.hProcess, 99);
        ::WaitForSingleObject(process_.hProcess, 5000);
    }
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
}

bool TDrivenWindow::Running() const
{
    return started_ && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

bool TDrivenWindow::FindWindow()
{
    if (!started_)
        return false;
    return WaitUntil([this] {
        // Polls until the program's main window of class TMainForm is visible.
        window_ = TopLevelWindow(process_.dwProcessId, "TMainForm");
        return window_ != nullptr;
    });
}

HWND TDrivenWindow::Control(int id) const
{
    return window_ ? ::GetDlgItem(window_, id) : nullptr;
}

std::string TDrivenWindow::WindowTextOf(HWND window) const
{
    char text[1024] = {};
    DWORD_PTR copied = 0;
    // Gives "<no answer>" for a null window or one that does not answer in time. That text matches
    // no expected message, so waits go on polling. Texts longer than 1023 characters come back cut
    // short.
    if (window == nullptr ||
        !::SendMessageTimeoutA(window, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text),
                               SMTO_ABORTIFHUNG, AnswerLimitMs, &copied))
        return "<no answer>";
    return std::string(text, copied);
}

std::string TDrivenWindow::Text(int id) const
{
    return WindowTextOf(Control(id));
}

namespace {

// -2 stands for no control or no answer. It differs from CB_ERR (-1), which CB_GETCURSEL returns
// when nothing is selected.
LRESULT Ask(HWND control, UINT message)
{
    DWORD_PTR result = 0;
    if (control == nullptr ||
        !::SendMessageTimeoutA(control, message, 0, 0, SMTO_ABORTIFHUNG, AnswerLimitMs, &result))
        return -2;
    return static_cast<LRESULT>(result);
}

}  // namespace

int TDrivenWindow::ProgressPosition() const
{
    return static_cast<int>(Ask(Control(app::win32::IdProgressBar1), PBM_GETPOS));
}

int TDrivenWindow::Selection() const
{
    return static_cast<int>(Ask(Control(app::win32::IdComboBox2), CB_GETCURSEL));
}

bool TDrivenWindow::ListOpen() const
{
    return Ask(Control(app::win32::IdComboBox2), CB_GETDROPPEDSTATE) == TRUE;
}

HWND TDrivenWindow::Focus() const
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // Focus belongs to a thread, so asking the window's thread gives the program's focused control
    // even though the program is another process.
    if (window_ == nullptr || !::GetGUIThreadInfo(::GetWindowThreadProcessId(window_, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

bool TDrivenWindow::Enabled(int id) const
{
    const HWND control = Control(id);
    return control != nullptr && ::IsWindowEnabled(control);
}

// The condition is always tried at least once, even with a zero limit, and it is tried again after
// each pause until the time is past.
bool TDrivenWindow::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(PollInterval);
    }
}

// Compares the whole text of the information box exactly: a message with extra text does not
// count.
bool TDrivenWindow::WaitForInformation(const std::string& text, std::chrono::milliseconds limit) const
{
    return WaitUntil([&] { return Text(app::win32::IdEdit2) == text; }, limit);
}

// Windows may refuse SetForegroundWindow, so it is retried on each poll for up to 5 s. PressKey
// and TypeText ignore the result, and if the window never comes to the front, the keys go to
// whatever window has the focus.
bool TDrivenWindow::BringToFront() const
{
    if (window_ == nullptr)
        return false;
    return WaitUntil(
        [this] {
            if (::GetForegroundWindow() == window_)
                return true;
            ::SetForegroundWindow(window_);
            return false;
        },
        5s);
}

// Modifiers go down before the key and up after it, in reverse order. PressKey(VK_TAB, false,
// true) sends Shift down, Tab down, Tab up, Shift up.
void TDrivenWindow::PressKey(WORD key, bool alt, bool shift) const
{
    BringToFront();
    std::vector<INPUT> inputs;
    if (alt)
        inputs.push_back(KeyInput(VK_MENU, false));
    if (shift)
        inputs.push_back(KeyInput(VK_SHIFT, false));
    inputs.push_back(KeyInput(key, false));
    inputs.push_back(KeyInput(key, true));
    if (shift)
        inputs.push_back(KeyInput(VK_SHIFT, true));
    if (alt)
        inputs.push_back(KeyInput(VK_MENU, true));
    Send(inputs);
}

void TDrivenWindow::TypeText(const std::string& text) const
{
    BringToFront();
    std::vector<INPUT> inputs;
    for (const char c : text) {
        for (const bool up : {false, true}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            // KEYEVENTF_UNICODE sends each byte as one character code, so only characters below
            // 256 map one to one, such as the ASCII port names the tests type.
            input.ki.wScan = static_cast<WORD>(static_cast<unsigned char>(c));
            input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs.push_back(input);
        }
    }
    Send(inputs);
}

void TDrivenWindow::Click(int id) const
{
    ::PostMessageA(Control(id), BM_CLICK, 0, 0);
}

void TDrivenWindow::PostClose() const
{
    ::PostMessageA(window_, WM_CLOSE, 0, 0);
}

std::optional<DWORD> TDrivenWindow::WaitForExit(std::chrono::milliseconds limit)
{
    if (!started_)
        return std::nullopt;
    // On timeout the program is ended with code 99 and nullopt is returned, so a caller that
    // expects exit code 0 fails.
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.hProcess, 99);
        ::WaitForSingleObject(process_.hProcess, 5000);
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

HWND TDrivenWindow::WaitForDialog(std::chrono::milliseconds limit) const
{
    HWND dialog = nullptr;
    WaitUntil(
        [&] {
            // #32770 is the window class of standard dialog boxes. The result is null when none
            // appears within the limit.
            dialog = TopLevelWindow(process_.dwProcessId, "#32770");
            return dialog != nullptr;
        },
        limit);
    return dialog;
}

}  // namespace windows_drive
