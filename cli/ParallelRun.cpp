// Starting, relaying and collecting the children of a parallel run. Each child is
// this program with one port; its report line carries records and seconds back.
#include "cli/ParallelRun.h"

#include "cli/ExitCodes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace cli {
namespace {

constexpr std::chrono::milliseconds PollSlice{100};

struct ChildState {
    std::string pendingStatus;  // the part of a status line not ended yet
    std::string reportText;     // everything on its standard output
    bool exited = false;
    std::chrono::steady_clock::time_point started{};
};

void RelayLines(const std::string& port, std::string& pending, std::ostream& err, bool flushAll)
{
    std::size_t begin = 0;
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1)
        err << '[' << port << "] " << std::string_view(pending).substr(begin, end - begin) << '\n';
    pending.erase(0, begin);
    if (flushAll && !pending.empty()) {
        err << '[' << port << "] " << pending << '\n';
        pending.clear();
    }
    err.flush();
}

std::optional<RunReport> LastReport(const std::string& text)
{
    std::optional<RunReport> report;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (auto parsed = ParseReportLine(std::string_view(text).substr(begin, end - begin)))
            report = parsed;
        begin = end + 1;
    }
    return report;
}

}  // namespace

std::vector<PortResult> RunSeveralPorts(const CommandLine& line, const std::string& executable,
                                        platform::ChildGroup& children, std::ostream& err,
                                        const std::function<bool()>& interrupted)
{
    std::vector<PortResult> results;
    std::vector<ChildState> states;
    std::vector<std::optional<std::size_t>> indexOfPort;
    for (const std::string& port : line.ports) {
        results.push_back(PortResult{port, RunReport{}});
        states.emplace_back().started = std::chrono::steady_clock::now();
        const std::optional<std::size_t> index = children.Start(executable, ChildArguments(line, port));
        if (!index) {
            err << '[' << port << "] downloader-cli: cannot start a process for this port\n";
            results.back().report.code = ExitWriteFailed;
            states.back().exited = true;
        }
        indexOfPort.push_back(index);
    }
    const auto portOf = [&](std::size_t child) {
        return static_cast<std::size_t>(
            std::find(indexOfPort.begin(), indexOfPort.end(), std::optional<std::size_t>(child)) -
            indexOfPort.begin());
    };

    bool forwarded = false;
    while (children.Running() > 0) {
        if (!forwarded && interrupted && interrupted()) {
            children.InterruptAll();
            forwarded = true;
        }
        const std::optional<platform::ChildEvent> event = children.Next(PollSlice);
        if (!event)
            continue;
        const std::size_t p = portOf(event->child);
        ChildState& state = states[p];
        switch (event->kind) {
        case platform::ChildEvent::Kind::Status:
            state.pendingStatus += event->bytes;
            RelayLines(results[p].port, state.pendingStatus, err, false);
            break;
        case platform::ChildEvent::Kind::Report:
            state.reportText += event->bytes;
            break;
        case platform::ChildEvent::Kind::Exited: {
            RelayLines(results[p].port, state.pendingStatus, err, true);
            state.exited = true;
            RunReport& report = results[p].report;
            if (const std::optional<RunReport> sent = LastReport(state.reportText))
                report = *sent;
            else
                report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.started).count();
            // The exit status decides; the report only adds records and seconds.
            report.code = event->exitCode;
            break;
        }
        }
    }
    return results;
}

std::string SummaryTable(const std::vector<PortResult>& results)
{
    std::size_t portWidth = 4;
    for (const PortResult& result : results)
        portWidth = std::max(portWidth, result.port.size());
    std::string table;
    char row[512];
    std::snprintf(row, sizeof row, "%-*s  %-15s  %7s  %7s\n", static_cast<int>(portWidth), "port", "result",
                  "records", "seconds");
    table += row;
    for (const PortResult& result : results) {
        std::snprintf(row, sizeof row, "%-*s  %-15s  %7zu  %7.1f\n", static_cast<int>(portWidth),
                      result.port.c_str(), std::string(ResultName(result.report.code)).c_str(),
                      result.report.records, result.report.seconds);
        table += row;
    }
    return table;
}

int CombinedExitCode(const std::vector<PortResult>& results)
{
    int code = ExitWritten;
    for (const PortResult& result : results)
        code = std::max(code, result.report.code);
    return code;
}

}  // namespace cli
