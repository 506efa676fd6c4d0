// Starting, relaying and collecting the children of a parallel run. Each child is
// this program with one port; its report line carries records and seconds back.
#include "cli/parallel/ParallelRun.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"
#include "cli/common/TableColumns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace cli {
namespace {

constexpr std::chrono::milliseconds PollSlice{100};

constexpr std::chrono::milliseconds InputSlice{50};

struct ChildState {
    std::string pendingStatus;  // the part of a status line not ended yet
    std::string pendingReport;  // the part of a standard output line not ended yet
    std::string reportText;     // its standard output less the station's waiting lines
    bool exited = false;
    bool waiting = false;  // a station that waits for the line of its next board
    std::chrono::steady_clock::time_point started{};
};

// Takes the station's own lines out of what a child wrote on its standard output.
void TakeReportLines(ChildState& state, bool flushAll)
{
    std::size_t begin = 0;
    for (std::size_t end; (end = state.pendingReport.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
        const std::string_view text = std::string_view(state.pendingReport).substr(begin, end - begin);
        if (text == StationWaitingLine)
            state.waiting = true;
        else if (text.rfind(StationBoardLine, 0) == 0)
            state.waiting = false;
        else
            state.reportText.append(text).push_back('\n');
    }
    state.pendingReport.erase(0, begin);
    if (flushAll) {
        state.reportText += state.pendingReport;
        state.pendingReport.clear();
    }
}

// The last line of a child's standard output that `parse` reads, of whichever report.
template <typename Report, typename Parse>
std::optional<Report> LastParsed(const std::string& text, Parse parse)
{
    std::optional<Report> report;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (auto parsed = parse(std::string_view(text).substr(begin, end - begin)))
            report = parsed;
        begin = end + 1;
    }
    return report;
}

// "[NAME] " with the name printable: a line break in it would start a line of its own.
std::string LinePrefix(const std::string& port)
{
    return '[' + PrintableName(port) + "] ";
}

void RelayLines(const std::string& port, std::string& pending, std::ostream& err, bool flushAll)
{
    const std::string prefix = LinePrefix(port);
    std::size_t begin = 0;
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1)
        err << prefix << std::string_view(pending).substr(begin, end - begin) << '\n';
    pending.erase(0, begin);
    if (flushAll && !pending.empty()) {
        err << prefix << pending << '\n';
        pending.clear();
    }
    err.flush();
}

// A number as printf writes it with `format`, however long that is.
template <typename Number> std::string Printed(const char* format, Number value)
{
    const int size = std::snprintf(nullptr, 0, format, value);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    text.pop_back();
    return text;
}

std::string SummaryRow(std::string_view port, std::string_view result, std::string_view records,
                       std::string_view seconds, std::size_t portWidth)
{
    std::string row;
    AppendPadded(row, port, portWidth, false);
    row += "  ";
    AppendPadded(row, result, 15, false);
    row += "  ";
    AppendPadded(row, records, 7, true);
    row += "  ";
    AppendPadded(row, seconds, 7, true);
    row += '\n';
    return row;
}

// Once every running station waits, the prompt (once) and a look at the operator's
// input; a line goes to every waiting station, the end of input to all of them.
void ForwardOperatorLine(const CommandLine& line, platform::ChildGroup& children,
                         std::vector<ChildState>& states,
                         const std::vector<std::optional<std::size_t>>& indexOfPort,
                         const StationParent& parent, std::ostream& err, bool& prompted, bool& inputEnded)
{
    std::size_t running = 0;
    std::size_t waiting = 0;
    for (const ChildState& state : states)
        if (!state.exited) {
            ++running;
            waiting += state.waiting ? 1 : 0;
        }
    if (running == 0 || waiting < running)
        return;
    if (!prompted) {
        if (parent.inputTerminal && parent.discardInput)
            parent.discardInput();
        if (parent.inputTerminal)
            err << "Every port waits for its next board. Connect the next boards and press Enter; Ctrl-C "
                   "ends.\n"
                << std::flush;
        else if (!line.quiet)
            err << "Every port waits for its next board: a line on standard input starts them all; end of "
                   "input ends.\n"
                << std::flush;
        prompted = true;
    }
    switch (parent.input(InputSlice)) {
    case platform::InputEvent::None: return;
    case platform::InputEvent::Ended:
        children.CloseInputs();
        inputEnded = true;
        return;
    case platform::InputEvent::Line:
        for (std::size_t p = 0; p < states.size(); ++p)
            if (states[p].waiting && indexOfPort[p]) {
                children.SendInput(*indexOfPort[p], "\n");
                states[p].waiting = false;
            }
        prompted = false;
        return;
    }
}

}  // namespace

std::vector<PortResult> RunSeveralPorts(const CommandLine& line, const std::string& executable,
                                        platform::ChildGroup& children, std::ostream& err,
                                        const std::function<bool()>& interrupted, const StationParent& parent)
{
    const bool stations = line.repeat && parent.input != nullptr;
    std::vector<PortResult> results;
    std::vector<ChildState> states;
    std::vector<std::optional<std::size_t>> indexOfPort;
    for (const std::string& port : line.ports) {
        results.push_back(PortResult{port, RunReport{}});
        states.emplace_back().started = std::chrono::steady_clock::now();
        const platform::ChildStart start = children.Start(executable, ChildArguments(line, port), stations);
        if (!start.child) {
            err << LinePrefix(port) << ProgramPrefix()
                << "cannot start a process for this port: " << PrintableLine(start.problem) << '\n'
                << std::flush;
            results.back().report.code = ResultNotStarted;
            states.back().exited = true;
        }
        indexOfPort.push_back(start.child);
    }
    const auto portOf = [&](std::size_t child) {
        return static_cast<std::size_t>(
            std::find(indexOfPort.begin(), indexOfPort.end(), std::optional<std::size_t>(child)) -
            indexOfPort.begin());
    };

    bool forwarded = false;
    bool prompted = false;
    bool inputEnded = false;
    while (children.Running() > 0) {
        if (!forwarded && interrupted && interrupted()) {
            children.InterruptAll();
            forwarded = true;
        }
        if (stations && !inputEnded && !forwarded)
            ForwardOperatorLine(line, children, states, indexOfPort, parent, err, prompted, inputEnded);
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
            state.pendingReport += event->bytes;
            TakeReportLines(state, false);
            break;
        case platform::ChildEvent::Kind::Exited: {
            RelayLines(results[p].port, state.pendingStatus, err, true);
            TakeReportLines(state, true);
            state.exited = true;
            state.waiting = false;
            if (stations)
                results[p].station = LastParsed<StationResult>(state.reportText, ParseStationReportLine);
            RunReport& report = results[p].report;
            if (const std::optional<RunReport> sent =
                    LastParsed<RunReport>(state.reportText, ParseReportLine))
                report = *sent;
            else
                report.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - state.started).count();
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
    std::vector<std::string> names;
    std::size_t portWidth = 4;
    for (const PortResult& result : results) {
        names.push_back(PrintableName(result.port));
        portWidth = std::max(portWidth, names.back().size());
    }
    std::string table = SummaryRow("port", "result", "records", "seconds", portWidth);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const RunReport& report = results[i].report;
        table += SummaryRow(names[i], ResultName(report.code), Printed("%zu", report.records),
                            Printed("%.1f", report.seconds), portWidth);
    }
    return table;
}

int CombinedExitCode(const std::vector<PortResult>& results)
{
    int code = ExitWritten;
    for (const PortResult& result : results)
        code = std::max(code, ExitCodeOfResult(result.report.code));
    return code;
}

}  // namespace cli
