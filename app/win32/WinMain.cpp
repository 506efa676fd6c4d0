// Program entry of the downloader on Windows: --help and --version; then the common
// controls, the one window over the serial port, and the message loop.
#include "app/form/HelpText.h"
#include "app/win32/MainWindow.h"
#include "app/win32/MessageLoop.h"
#include "serial/ComPort.h"
#include "serial/PortDiscovery.h"
#include "settings/AppPaths.h"
#include "settings/SettingsLocation.h"

#include <windows.h>
// <commctrl.h> uses the types of <windows.h>: it comes after it.
#include <commctrl.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// The program's name without ".exe", as the user types it.
std::string ProgramName(const std::string& executablePath)
{
    std::string name = settings::FileNamePart(executablePath);
    const std::string suffix = ".exe";
    if (name.size() > suffix.size()) {
        std::string tail = name.substr(name.size() - suffix.size());
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == suffix)
            name.resize(name.size() - suffix.size());
    }
    return name.empty() ? "downloader" : name;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    app::TProgramSite site;
    site.executablePath = settings::ExecutablePath();
    site.firstArgument = settings::FirstArgument(0, nullptr);

    // Only these exact arguments are options: any other text is the HEX file's path.
    // Their text reaches a console or file that the caller gave as standard output.
    const std::string name = ProgramName(site.executablePath);
    if (site.firstArgument == "--help" || site.firstArgument == "-h") {
        std::cout << app::HelpText(name, settings::FindSettingsLocation(site.executablePath).path)
                  << std::flush;
        return 0;
    }
    if (site.firstArgument == "--version" || site.firstArgument == "-V") {
        std::cout << name << ' ' << DOWNLOADER_VERSION << '\n' << std::flush;
        return 0;
    }
    serial::SetListingCommand(name + "-cli --list-ports");

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    site.listDevices = [] {
        std::vector<std::string> names;
        for (const serial::DiscoveredPort& found : serial::PortDiscovery().List())
            names.push_back(found.byId.empty() ? found.device : found.byId);
        return names;
    };

    serial::ComPort port;
    site.applyPortMap = [&port](const serial::PortMap& map) { port.SetPortMap(map); };

    app::win32::TMainWindow MainForm(instance, port, std::move(site));
    MainForm.Show(showCommand);
    return app::win32::RunMessageLoop(MainForm);
}
