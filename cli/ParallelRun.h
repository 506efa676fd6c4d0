// Several ports at once: one child process of this program per port, each line
// of a child prefixed with its port's name, and a summary table at the end.
#pragma once

#include "cli/CommandLine.h"
#include "cli/Platform.h"
#include "cli/RunReport.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct PortResult {
    std::string port;
    RunReport report;
};

// Runs one child per port of `line` and relays their status lines to `err`; on an
// interrupt every child is asked to end as a cancel does. Returns every port's
// result in the order given; a port whose process could not start has the result
// ResultNotStarted, after a line on `err` with the system's reason.
std::vector<PortResult> RunSeveralPorts(const CommandLine& line, const std::string& executable,
                                        platform::ChildGroup& children, std::ostream& err,
                                        const std::function<bool()>& interrupted);

// The summary table: port, result, records, seconds; one whole line per port,
// however long its name, which is printed as PrintableName gives it.
std::string SummaryTable(const std::vector<PortResult>& results);

// 0 when every port was written, else the highest code of any port (ExitUsage for
// one not started).
int CombinedExitCode(const std::vector<PortResult>& results);

}  // namespace cli
