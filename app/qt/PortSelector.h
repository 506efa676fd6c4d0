// The port selector's drop-down: COM1 to COM6 first, then the serial devices that are
// present, found afresh each time the list opens, in a list as wide as its widest item.
#pragma once

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

namespace app {

class TPortSelector : public QComboBox {
public:
    // devices: the present devices' names as the list shows them (a by-id path where
    // there is one); beforeRefresh/afterRefresh bracket the program's own item changes,
    // which must not count as the user's port change.
    TPortSelector(QWidget* parent, std::function<std::vector<std::string>()> devices,
                  std::function<void(bool)> refreshing);

    // Puts the present devices below the fixed items; the text shown stays as it was.
    void RefreshDevices();

    void showPopup() override;

    static constexpr int FixedItems = 6;
    static constexpr int ItemHeight = 13;

private:
    std::function<std::vector<std::string>()> devices_;
    std::function<void(bool)> refreshing_;
};

}  // namespace app
