// The port that Loader.INI saved and its [Ports] map, read by one rule for the window
// and the command-line downloader; each then decides what a saved name means to it.
#pragma once

#include "serial/PortNames.h"
#include "settings/IniFile.h"
#include "settings/WholeFile.h"

#include <cstddef>
#include <optional>
#include <string>

namespace settings {

// The most [Ports] names taken: far more ports than a machine has, and few enough that
// a file of nothing but names costs no time in the port map, which looks names up one
// by one.
inline constexpr std::size_t MaxPortNames = 1024;

struct PortSettings {
    // The value of the first entry of [Setup] named Port; nothing when the file, the
    // section or the key is missing.
    std::optional<std::string> port;
    serial::PortMap ports;                // the [Ports] COMn=device entries
    FileState file = FileState::Missing;  // what the reading found; the defaults hold unless Read
};

// The file is read once, whole, as ReadFileContents takes it.
PortSettings ReadPortSettings(const TIniFile& file);

// The line that both programs give on standard error, after their name, when a settings
// file is there but cannot be taken, so that its defaults hold; empty for a file that
// was read or is missing.
std::string SettingsFileProblem(const std::string& path, FileState state);

}  // namespace settings
