// What downloader-cli takes from its settings file (app/SettingsLocation.h says which):
// the saved port name and the [Ports] map. The file is only read, never written.
#pragma once

#include "serial/PortNames.h"

#include <optional>
#include <ostream>
#include <string>

namespace cli {

inline constexpr const char* FallbackPort = "COM1";

struct LoaderSettings {
    std::string port = FallbackPort;  // [Setup] Port; COM1 when missing or empty
    bool portSaved = false;           // [Setup] Port held a name: a run without -p takes it
    serial::PortMap ports;            // [Ports] COMn=device entries
};

// A missing file gives the defaults; so does one that is there but cannot be taken (a
// FIFO, a device, a file over 1 MiB, one the user may not read), after a line on err.
LoaderSettings ReadLoaderSettings(const std::string& path, std::ostream& err);

// The settings of a download from settingsPath, as ReadLoaderSettings gives them. An
// empty path (the program's own folder is unknown) gives the defaults, with no port
// saved, after a line on err: the port is then -p's, or the one USB adapter present.
LoaderSettings SettingsForRun(const std::string& settingsPath, std::ostream& err);

}  // namespace cli
