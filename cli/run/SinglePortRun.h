// One download to one port inside this process: the HEX file checked, the engine
// driven over the system's port with the terminal host, the exit code decided.
#pragma once

#include "cli/common/CommandLine.h"
#include "cli/ports/LoaderSettings.h"
#include "cli/run/RunReport.h"
#include "download/ImagePatch.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace cli {

struct SinglePortRequest {
    const CommandLine& line;
    const LoaderSettings& settings;
    bool terminal = false;              // standard error is a terminal
    std::function<bool()> interrupted;  // SIGINT, SIGTERM or SIGHUP came
    std::string settingsPath;           // the settings file in use; empty: none
    // The caller has checked the file for damage already and shown what it found (a
    // station, before its first board): the run does not show it again.
    bool damageShown = false;
    // Asked while the bootloader is searched for: true gives the board up, which
    // then ends with ExitNoBootloader. None: only an interrupt ends the search.
    std::function<bool()> giveUp{};
    // The digest a log gives the file: the run writes the file only while it has it.
    std::string sha256 = {};
    // Asked once the bootloader has answered, before the first packet: this board's
    // own words (its serial number). `show` puts a line of the program's own on the
    // terminal, also when quiet. None refuses the board: nothing is sent and the run
    // ends with ExitUsage, unless the caller gives its own code.
    std::function<std::optional<download::ImagePatch>(const std::function<void(std::string_view)>& show)>
        boardImage{};
    // Told once, when the writing begins: the search is over and giveUp is asked no more.
    std::function<void()> writing{};
};

// Status, progress and errors go to `err`. A HEX file that looks damaged is refused
// with ExitHexFile before the port is opened, unless --force. A trace file that is the
// HEX file or the settings file is refused with ExitUsage before it is opened; a port
// name that holds a NUL character, or whose device is the kernel's console and was not
// named by its path with -p, is refused with ExitPortNotOpened before any open.
RunReport RunSinglePort(const SinglePortRequest& request, std::ostream& err);

}  // namespace cli
