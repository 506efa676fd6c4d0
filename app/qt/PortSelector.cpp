// The port selector's list of fixed names and present devices, and its width.
#include "app/qt/PortSelector.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>
#include <utility>

namespace app {

TPortSelector::TPortSelector(QWidget* parent, std::function<std::vector<std::string>()> devices,
                             std::function<void(bool)> refreshing)
    : QComboBox(parent), devices_(std::move(devices)), refreshing_(std::move(refreshing))
{
}

void TPortSelector::RefreshDevices()
{
    const std::vector<std::string> present = devices_ ? devices_() : std::vector<std::string>{};
    const QString shown = currentText();
    const int cursor = lineEdit() ? lineEdit()->cursorPosition() : 0;
    refreshing_(true);
    while (count() > FixedItems)
        removeItem(count() - 1);
    for (const std::string& device : present) {
        const QString name = QString::fromLocal8Bit(device.data(), static_cast<qsizetype>(device.size()));
        if (findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
            continue;  // Windows lists COM names, some of them the fixed items
        addItem(name);
        setItemData(count() - 1, QSize(0, ItemHeight), Qt::SizeHintRole);
    }
    setMaxVisibleItems(count());
    // The text stays the user's: the item it names, or the text as it was typed.
    const int index = findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        setCurrentIndex(index);
    setEditText(shown);
    if (lineEdit())
        lineEdit()->setCursorPosition(cursor);
    refreshing_(false);
}

void TPortSelector::showPopup()
{
    RefreshDevices();
    // The box keeps its width; the list is as wide as a by-id name needs.
    const QFontMetrics metrics(view()->font());
    int widest = width();
    for (int i = 0; i < count(); ++i)
        widest =
            std::max(widest, metrics.horizontalAdvance(itemText(i)) + 2 * metrics.averageCharWidth() + 8);
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

}  // namespace app
