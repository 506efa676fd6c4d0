// What downloader-cli takes from its settings file (app/SettingsLocation.h says which):
// the saved port name and the [Ports] map. The file is only read, never written.
#pragma once

#include "serial/PortNames.h"

#include <string>

namespace cli {

inline constexpr const char* FallbackPort = "COM1";

struct LoaderSettings {
    std::string port = FallbackPort;  // [Setup] Port; COM1 when missing or empty
    serial::PortMap ports;            // [Ports] COMn=device entries
};

// A missing or unreadable file gives the defaults.
LoaderSettings ReadLoaderSettings(const std::string& path);

}  // namespace cli
