// The application object: the Qt application with the title "Downloader", a last
// guard that keeps any exception from crossing the event loop, and whether it can start.
#pragma once

#include <QApplication>

namespace app {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    // Delivers one event; a failure that no handler caught goes to the error box
    // and the loop goes on with the next event.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Whether Qt finds a screen to open the window on: Qt's own choice of platform
// (QT_QPA_PLATFORM, the -platform argument) or the system's display. Qt ends the
// process with an abort without one, so the entry asks before making the application.
bool DisplayAvailable(int argc, char** argv);

}  // namespace app
