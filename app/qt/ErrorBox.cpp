// The error box, and the guard that brings every failure of
// a handler to it.
#include "app/qt/ErrorBox.h"

#include <QMessageBox>
#include <QString>

#include <exception>
#include <utility>

namespace app {

namespace {

std::string shownText;  // of the innermost box on the screen

}  // namespace

std::string ShownErrorBoxText()
{
    return shownText;
}

void ShowErrorBox(std::string_view text)
{
    const std::string shown = WithPeriod(text);
    const std::string outer = std::exchange(shownText, shown);
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle),
                    QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())), QMessageBox::Ok);
    // The main window stays on top of other windows; the box must not hide beneath it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    shownText = outer;
}

void RunGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& failure) {
        ShowErrorBox(failure.what());
    } catch (...) {
        ShowErrorBox("Unexpected failure");
    }
}

}  // namespace app
