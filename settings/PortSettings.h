// The port that Loader.INI saved and its [Ports] map, read by one rule for the window
// and the command-line downloader; each then decides what a saved name means to it.
#pragma once

#include "settings/IniFile.h"
#include "serial/PortNames.h"

#include <optional>
#include <string>

namespace settings {

struct PortSettings {
    // The value of the first entry of [Setup] named Port; nothing when the file, the
    // section or the key is missing.
    std::optional<std::string> port;
    serial::PortMap ports;  // the [Ports] COMn=device entries
};

PortSettings ReadPortSettings(const TIniFile& file);

}  // namespace settings
