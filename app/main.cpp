// Program entry of the downloader: the application, the one window over the
// system's serial port, requests to terminate and the session manager, the event loop.
#include "settings/AppPaths.h"
#include "app/Application.h"
#include "app/MainForm.h"
#include "app/SharedState.h"
#include "app/TerminationBridge.h"
#include "serial/ComPort.h"
#include "serial/PortDiscovery.h"

#include <QSessionManager>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Argument 1 as given, before Qt takes out the options it knows (-style, -platform ...).
    app::TProgramSite site;
    site.executablePath = settings::ExecutablePath();
    site.firstArgument = settings::FirstArgument(argc, argv);
    // What --list-ports shows, each by its stable by-id name where it has one.
    site.listDevices = [] {
        std::vector<std::string> names;
        for (const serial::DiscoveredPort& found : serial::PortDiscovery().List())
            names.push_back(found.byId.empty() ? found.device : found.byId);
        return names;
    };

    app::TApplication application(argc, argv);
    serial::ComPort port;
    site.applyPortMap = [&port](const serial::PortMap& map) { port.SetPortMap(map); };

    app::TMainForm MainForm(port, std::move(site));

    // A request to terminate asks the window to close exactly as its close box does.
    app::TTerminationBridge termination([&MainForm] { MainForm.close(); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &MainForm,
                     [&MainForm](QSessionManager& manager) {
                         if (!MainForm.QuerySessionEnd())
                             manager.cancel();
                     });

    MainForm.show();
    // Without a window manager nothing would activate the window, and start-up waits for that.
    if (!MainForm.isMinimized())
        MainForm.activateWindow();
    return application.exec();
}
