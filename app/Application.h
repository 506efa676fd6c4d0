// The application object: the Qt application with the title "Downloader" and a
// last guard that keeps any exception from crossing the event loop.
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

}  // namespace app
