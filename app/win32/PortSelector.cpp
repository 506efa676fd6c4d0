// ComboBox2, the port selector: the user's edits with their auto-completion, picks
// from the list, and the list of COM1 to COM6 and the devices present.
#include "app/win32/MainWindow.h"

#include "app/win32/PortCompletion.h"

namespace app::win32 {

std::string WindowText(HWND window)
{
    const int length = ::GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = ::GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

namespace {

std::string ItemText(HWND combo, int index)
{
    const LRESULT length = ::SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT copied = ::SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                          reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
    return text;
}

}  // namespace

std::vector<std::string> TMainWindow::PortItemTexts() const
{
    std::vector<std::string> items;
    const LRESULT count = ::SendMessageA(ComboBox2, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i)
        items.push_back(ItemText(ComboBox2, i));
    return items;
}

void TMainWindow::OnPortEdited()
{
    // A typed character at the end of the text completes it; a deletion does not, or
    // the deleted part would come straight back.
    DWORD start = 0, end = 0;
    ::SendMessageA(ComboBox2, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    const std::string typed = WindowText(ComboBox2);
    if (!deletingBack_ && start == end && end == typed.size()) {
        if (const auto completed = CompletedPort(typed, PortItemTexts())) {
            ::SetWindowTextA(ComboBox2, completed->c_str());
            ::SendMessageA(ComboBox2, CB_SETEDITSEL, 0,
                           MAKELPARAM(static_cast<WORD>(typed.size()), static_cast<WORD>(-1)));
        }
    }
    form_.Guarded([this] { form_.ComboBox2Change(); });
}

void TMainWindow::OnPortPicked()
{
    // The edit box takes the item's text only after this notification: the form
    // reads the text, so it is put there first.
    const LRESULT index = ::SendMessageA(ComboBox2, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return;
    const std::string item = ItemText(ComboBox2, static_cast<int>(index));
    ::SetWindowTextA(ComboBox2, item.c_str());
    pickCounted_ = true;
    form_.Guarded([this] { form_.ComboBox2Change(); });
}

void TMainWindow::RefreshPortList()
{
    const std::string shown = WindowText(ComboBox2);
    DWORD start = 0, end = 0;
    ::SendMessageA(ComboBox2, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    const auto fixed = static_cast<LRESULT>(PortItems.size());
    while (::SendMessageA(ComboBox2, CB_GETCOUNT, 0, 0) > fixed)
        ::SendMessageA(ComboBox2, CB_DELETESTRING, static_cast<WPARAM>(fixed), 0);
    std::vector<std::string> items = PortItemTexts();
    for (const std::string& device : form_.ListDevices()) {
        // Windows lists COM names, some of them the fixed items.
        bool listed = false;
        for (const std::string& item : items)
            listed = listed || item == device;
        if (listed)
            continue;
        ::SendMessageA(ComboBox2, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(device.c_str()));
        items.push_back(device);
    }
    ::SendMessageA(ComboBox2, CB_SETMINVISIBLE, items.size(), 0);
    // The text stays the user's: the item it names, or the text as it was typed.
    LRESULT index = CB_ERR;
    for (std::size_t i = 0; i < items.size() && index == CB_ERR; ++i)
        if (items[i] == shown)
            index = static_cast<LRESULT>(i);
    ::SendMessageA(ComboBox2, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SetWindowTextA(ComboBox2, shown.c_str());
    ::SendMessageA(ComboBox2, CB_SETEDITSEL, 0, MAKELPARAM(static_cast<WORD>(start), static_cast<WORD>(end)));
}

}  // namespace app::win32
