// The application object's title and its event delivery, which ends a failure that
// no handler caught in the error box and lets the loop go on.
#include "app/qt/Application.h"

#include "app/qt/ErrorBox.h"

#include <exception>

namespace app {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The name, not the display name: Qt would append a display name to every window caption.
    setApplicationName(QString::fromLatin1(ApplicationTitle));
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        ShowErrorBox(failure.what());
    } catch (...) {
        ShowErrorBox("Unexpected failure");
    }
    return false;
}

}  // namespace app
