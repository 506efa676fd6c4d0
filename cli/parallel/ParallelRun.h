// Several ports at once: one child process of this program per port, each line
// of a child prefixed with its port's name, and a summary table at the end.
#pragma once

#include "cli/common/CommandLine.h"
#include "cli/parallel/ChildGroup.h"
#include "cli/run/RunReport.h"
#include "cli/station/StationReport.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct PortResult {
    std::string port;
    RunReport report;
    // With --repeat: what the port's station did, as its process reported it.
    std::optional<StationResult> station{};
};

// Where the parent of several stations takes the operator's lines from, so that one
// Enter starts the next board on every port that waits for it, or gives up every
// board still searched for.
struct StationParent {
    // The whole lines there now that were not taken yet, after taking without waiting
    // what has come (platform::PendingInputLines).
    std::function<std::size_t()> pendingLines;
    // Takes one of them: true when there was one.
    std::function<bool()> takeLine;
    // No line will come beyond those pending.
    std::function<bool()> inputEnded;
    bool inputTerminal = false;  // prompt for the Enter, and drop keys typed ahead
    std::function<void()> discardInput;
};

// The operator at this program's own standard input.
StationParent StandardInputParent(bool inputTerminal);

// Runs one child per port of `line` and relays their status lines to `err`; on an
// interrupt every child is asked to end as a cancel does. Returns every port's
// result in the order given; a port whose process could not start has the result
// ResultNotStarted, after a line on `err` with the system's reason.
// With --repeat each child is a station whose standard input is a pipe from here, and
// `parent` is watched all along: a line that comes while boards are searched for goes
// to each station still searching, which gives its board up; once every running
// station waits for its next board, one line goes to each of them whose device is
// there; and the end of that input reaches them all, whatever they are doing.
std::vector<PortResult> RunSeveralPorts(const CommandLine& line, const std::string& executable,
                                        platform::ChildGroup& children, std::ostream& err,
                                        const std::function<bool()>& interrupted,
                                        const StationParent& parent = {});

// The summary table: port, result, records, seconds; one whole line per port,
// however long its name, which is printed as PrintableName gives it.
std::string SummaryTable(const std::vector<PortResult>& results);

// 0 when every port was written, else the highest code of any port (ExitUsage for
// one not started).
int CombinedExitCode(const std::vector<PortResult>& results);

}  // namespace cli
