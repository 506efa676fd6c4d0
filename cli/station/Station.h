// The production station: one board after another on one port, each a whole
// download, with the wait for the next board between them, a tally after each, the
// station's log and the check that the HEX file stays the image it started with.
#pragma once

#include "cli/common/CommandLine.h"
#include "cli/ports/LoaderSettings.h"
#include "cli/run/RunReport.h"
#include "cli/station/StationReport.h"

#include <functional>
#include <ostream>
#include <string>

namespace cli {

struct StationRequest {
    const CommandLine& line;
    const LoaderSettings& settings;
    bool terminal = false;       // standard error is a terminal
    bool inputTerminal = false;  // standard input is one: the operator presses Enter
    std::function<bool()> interrupted;
    std::string settingsPath;  // the settings file in use; empty: none
};

// Runs boards until an interrupt, the end of standard input, or a stop of its own
// (the file changed, the log cannot be written, the device did not come back).
// Status, prompts and tallies go to `err`; a station that is one port of several
// (line.childReport) also tells its parent on `report` when a board starts, when its
// writing begins, when it waits and when its device went away, and takes its lines
// from the parent, which prompts for all of them and sends a line to every search
// the operator gives up.
StationResult RunStation(const StationRequest& request, std::ostream& err, std::ostream& report);

// One download with --log and no --repeat: the log is tried before the port is
// touched, and the run's line appended after it; a log that cannot be written gives
// ExitUsage.
RunReport RunLoggedDownload(const StationRequest& request, std::ostream& err);

}  // namespace cli
