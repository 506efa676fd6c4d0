// The port selector's list: COM1 to COM6, then the devices present on a fixture tree
// (an FTDI, a CP210x and a CDC-ACM adapter, two built-in ports), found afresh at each
// opening; a pick of a device, its save and restore; the list's width.
#include "AppTestSupport.h"

#include "serial/PortDiscovery.h"
#include "tests/serial/PortFixtureTree.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QTest>

#include <cstdlib>

namespace apptest {
namespace {

using app::CancelRequested;
using app::CurrentSetup;

class PortSelector : public WindowTest {
protected:
    PortSelector()
    {
        listDevices = [this] { return present; };
    }

    // The tree's devices, each by its by-id path where it has one, as --list-ports finds
    // them, named as on the system the tree stands for (its /dev is /dev).
    std::vector<std::string> TreeDevices() const
    {
        const std::string dev = tree.Roots().dev;
        std::vector<std::string> names;
        for (const serial::DiscoveredPort& port : serial::PortDiscovery(tree.Roots()).List()) {
            std::string name = port.byId.empty() ? port.device : port.byId;
            if (name.starts_with(dev))
                name = "/dev" + name.substr(dev.size());
            names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < form->ComboBox2->count(); ++i)
            items.push_back(form->ComboBox2->itemText(i).toStdString());
        return items;
    }
    void OpenList()
    {
        form->ComboBox2->showPopup();
        ASSERT_TRUE(WaitFor([this] { return form->ComboBox2->view()->isVisible(); }));
    }
    void CloseList()
    {
        form->ComboBox2->hidePopup();
        QApplication::processEvents();
    }

    serial_test::PortFixtureTree tree;
    std::vector<std::string> present;
};

const std::vector<std::string> Fixed{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};

TEST_F(PortSelector, ListsTheSixNamesThenThePresentDevicesAtEachOpening)
{
    Start();
    OpenList();
    EXPECT_EQ(Items(), Fixed) << "no device: the six items alone";
    CloseList();

    present = TreeDevices();
    ASSERT_EQ(present.size(), 5u);
    EXPECT_EQ(present[3], "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(present[1], "/dev/ttyS2") << "a built-in port has no by-id name";
    OpenList();
    std::vector<std::string> expected = Fixed;
    expected.insert(expected.end(), present.begin(), present.end());
    EXPECT_EQ(Items(), expected);
    CloseList();

    present.resize(1);  // the adapters were unplugged
    OpenList();
    expected.resize(Fixed.size() + 1);
    EXPECT_EQ(Items(), expected);
    CloseList();
    EXPECT_FALSE(CancelRequested) << "opening the list is no port change";
    EXPECT_EQ(CurrentSetup.Port, "COM1");
}

TEST_F(PortSelector, ASavedDeviceStaysShownWhenTheListIsFound)
{
    present = TreeDevices();
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=" + present[3] + "\r\n");
    Start();
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), present[3]);
    present.pop_back();
    OpenList();
    CloseList();
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), present[3]);
    present.clear();
    OpenList();  // the device is gone from the list, not from the box
    CloseList();
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), CurrentSetup.Port);
    EXPECT_FALSE(CancelRequested);
}

TEST_F(PortSelector, PickingADeviceIsAPortChangeSavedAndRestored)
{
    present = TreeDevices();
    Start();
    OpenList();
    QAbstractItemView* view = form->ComboBox2->view();
    const QModelIndex ftdi = view->model()->index(static_cast<int>(Fixed.size()) + 3, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(ftdi).center());
    ASSERT_TRUE(WaitFor([view] { return !view->isVisible(); }));
    EXPECT_TRUE(CancelRequested);
    EXPECT_EQ(CurrentSetup.Port, present[3]);
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), present[3]);

    CloseWindow();
    EXPECT_EQ(ReadBytes(SettingsPath()), "[Setup]\r\nPort=" + present[3] + "\r\n");
    form.reset();
    app::ResetSharedState();
    Start();
    EXPECT_EQ(form->ComboBox2->currentText().toStdString(), present[3]);
    EXPECT_EQ(CurrentSetup.Port, present[3]);
}

TEST_F(PortSelector, ListIsAsWideAsItsLongestItemAndTheBoxKeepsItsWidth)
{
    present = TreeDevices();
    present.erase(present.begin() + 1, present.begin() + 3);  // the two built-in ports
    present.pop_back();                                       // leaves two adapters
    Start();
    OpenList();
    const QFontMetrics metrics(form->ComboBox2->view()->font());
    int longest = 0;
    for (const std::string& item : Items())
        longest = std::max(longest, metrics.horizontalAdvance(QString::fromStdString(item)));
    EXPECT_GE(form->ComboBox2->view()->width(), longest);
    EXPECT_EQ(form->ComboBox2->width(), 57);
    // DOWNLOADER_SHOT=FILE.png: a picture of the window with its open list.
    if (const char* shot = std::getenv("DOWNLOADER_SHOT")) {
        QWidget* list = form->ComboBox2->view()->window();
        const QRect area = QRect(form->geometry()).united(list->geometry());
        QPixmap picture(area.size());
        picture.fill(Qt::white);
        QPainter painter(&picture);
        painter.drawPixmap(form->geometry().topLeft() - area.topLeft(), form->grab());
        painter.drawPixmap(list->geometry().topLeft() - area.topLeft(), list->grab());
        painter.end();
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(shot)));
    }
    CloseList();
}

}  // namespace
}  // namespace apptest
