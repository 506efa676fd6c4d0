// Which port a download takes when -p names none: the Port saved in Loader.INI, else
// the one USB serial adapter present; and the kernel's console, never opened unasked.
#pragma once

#include "cli/common/CommandLine.h"
#include "cli/common/ExitCodes.h"
#include "cli/ports/LoaderSettings.h"
#include "serial/PortDiscovery.h"

#include <string>

namespace cli {

inline constexpr const char* NoPortChosenText = "No port given and none saved: name one with -p.";

struct PortChoice {
    std::string port;        // the name the run opens; empty when none was chosen
    std::string notice;      // one line for standard error: the adapter taken unasked
    std::string refusal;     // whole lines for standard error in place of a run
    int code = ExitWritten;  // ExitUsage with a refusal
};

// -p's first port when there is one, else the saved Port, else the only USB serial
// adapter among discovery's ports, told in the notice ("No port given: using
// /dev/ttyUSB0 (FTDI FT232R USB UART, serial A50285BI)"). With no adapter or several,
// a refusal: NoPortChosenText, then each port's --list-ports line.
PortChoice ChoosePort(const CommandLine& line, const LoaderSettings& settings,
                      const serial::PortDiscovery& discovery);

// Why `name` (mapped through `map`) is not opened because its device is the kernel's
// console (discovery's IsConsole: by device number, whatever the link or spelling), or
// empty; the text follows the program's name. named: -p gave the name. Only -p with a
// device path opens a console: a COMn mapping or a saved name may have been meant for
// another machine.
std::string ConsoleProblem(const std::string& name, bool named, const serial::PortMap& map,
                           const serial::PortDiscovery& discovery);

}  // namespace cli
