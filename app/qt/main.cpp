// Program entry of the downloader: --help, --version and the refusal without a display; then
// the application, the one window over the serial port, termination, the session manager, the loop.
#include "app/form/HelpText.h"
#include "app/form/SharedState.h"
#include "app/qt/Application.h"
#include "app/qt/MainWindow.h"
#include "app/qt/TerminationBridge.h"
#include "serial/ComPort.h"
#include "serial/PortDiscovery.h"
#include "serial/PrintableText.h"
#include "settings/AppPaths.h"
#include "settings/SettingsLocation.h"

#include <QSessionManager>

#include <iostream>
#include <string>
#include <vector>

namespace {

// The name the user started the program by, for its own texts; the executable's when
// argv[0] is missing or empty.
std::string ProgramName(int argc, char** argv, const std::string& executablePath)
{
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0')
        return settings::FileNamePart(argv[0]);
    return settings::FileNamePart(executablePath);
}

}  // namespace

int main(int argc, char** argv)
{
    // Argument 1 as given, before Qt takes out the options it knows (-style, -platform ...).
    app::TProgramSite site;
    site.executablePath = settings::ExecutablePath();
    site.firstArgument = settings::FirstArgument(argc, argv);

    // Only these exact arguments are options: any other text, ./--help included, is
    // the HEX file's path.
    const std::string name = ProgramName(argc, argv, site.executablePath);
    if (site.firstArgument == "--help" || site.firstArgument == "-h") {
        std::cout << app::HelpText(name, settings::FindSettingsLocation(site.executablePath).path);
        return 0;
    }
    if (site.firstArgument == "--version" || site.firstArgument == "-V") {
        std::cout << name << ' ' << DOWNLOADER_VERSION << '\n';
        return 0;
    }
    // Its hints name the command line beside it, as installed or built.
    serial::SetListingCommand(name + "-cli --list-ports");
    if (!app::DisplayAvailable(argc, argv)) {
        std::cerr << serial::PrintableLine(name)
                  << ": no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n";
        return 1;
    }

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

    app::TMainWindow MainForm(port, std::move(site));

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
