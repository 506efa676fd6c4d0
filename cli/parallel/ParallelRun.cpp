// Starting, relaying and collecting the children of a parallel run. Each child is
// this program with one port; its report line carries records and seconds back.
#include "cli/parallel/ParallelRun.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"
#include "cli/common/TableColumns.h"
#include "cli/station/InputLines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace cli {
namespace {

constexpr std::chrono::milliseconds PollSlice{100};

// Where a port's station is, as its own lines on standard output tell.
enum class Phase {
    Starting,   // started, or sent the line of its next board: no word from it yet
    Searching,  // its board's search is under way
    Writing,    // its board is being written
    Waiting,    // it waits for the line of its next board
    Away,       // it waits for its device to come back; a line starts nothing
};

struct ChildState {
    std::string pendingStatus;  // the part of a status line not ended yet
    std::string pendingReport;  // the part of a standard output line not ended yet
    std::string reportText;     // its standard output less the station's own lines
    bool exited = false;
    std::chrono::steady_clock::time_point started{};
    Phase phase = Phase::Starting;
    // While it searches: the operator's lines held here that came before its search
    // began; only a line beyond them gives the search up.
    std::size_t keep = 0;
};

// Takes the station's own lines out of what a child wrote on its standard output.
// `pendingLines` gives the operator's lines held so far (none: a run without stations).
void TakeReportLines(ChildState& state, bool flushAll, const std::function<std::size_t()>& pendingLines)
{
    std::size_t begin = 0;
    for (std::size_t end; (end = state.pendingReport.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
        const std::string_view text = std::string_view(state.pendingReport).substr(begin, end - begin);
        if (text.rfind(StationBoardLine, 0) == 0) {
            state.phase = Phase::Searching;
            state.keep = pendingLines ? pendingLines() : 0;
        } else if (text == StationWritingLine) {
            state.phase = Phase::Writing;
        } else if (text == StationWaitingLine) {
            state.phase = Phase::Waiting;
        } else if (text == StationAwayLine) {
            state.phase = Phase::Away;
        } else {
            state.reportText.append(text).push_back('\n');
        }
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

// The operator's input, looked at whatever the stations do. A line that comes while
// boards are searched for gives up every search it came during, as one port's line
// does; the boards being written go on, and the stations that wait are left for the
// round's line. Once every running station waits: the prompt (once), and the next
// line goes to every station whose device is there. The end of input, once no line is
// left for them, reaches every station, each of which ends at its next wait.
void WatchOperatorInput(const CommandLine& line, platform::ChildGroup& children,
                        std::vector<ChildState>& states,
                        const std::vector<std::optional<std::size_t>>& indexOfPort,
                        const StationParent& parent, std::ostream& err, bool& prompted, bool& inputClosed)
{
    const std::size_t held = parent.pendingLines();
    std::size_t running = 0;
    std::size_t waiting = 0;
    bool beyondASearch = false;
    for (const ChildState& state : states) {
        if (state.exited)
            continue;
        ++running;
        waiting += state.phase == Phase::Waiting || state.phase == Phase::Away ? 1 : 0;
        beyondASearch = beyondASearch || (state.phase == Phase::Searching && held > state.keep);
    }
    const bool everyWaits = running > 0 && waiting == running;
    if (everyWaits && !prompted) {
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
    if (beyondASearch && parent.takeLine()) {
        for (std::size_t p = 0; p < states.size(); ++p) {
            ChildState& state = states[p];
            if (state.exited || state.phase != Phase::Searching)
                continue;
            if (held > state.keep && indexOfPort[p])
                children.SendInput(*indexOfPort[p], "\n");
            // The line taken was one of those held: the rest are as before.
            state.keep = held - 1;
        }
    } else if (everyWaits && parent.pendingLines() > 0 && parent.takeLine()) {
        for (std::size_t p = 0; p < states.size(); ++p)
            if (!states[p].exited && states[p].phase == Phase::Waiting && indexOfPort[p]) {
                children.SendInput(*indexOfPort[p], "\n");
                states[p].phase = Phase::Starting;
                prompted = false;
            }
    }
    if (parent.inputEnded() && parent.pendingLines() == 0) {
        children.CloseInputs();
        inputClosed = true;
    }
}

}  // namespace

std::vector<PortResult> RunSeveralPorts(const CommandLine& line, const std::string& executable,
                                        platform::ChildGroup& children, std::ostream& err,
                                        const std::function<bool()>& interrupted, const StationParent& parent)
{
    const bool stations = line.repeat && parent.pendingLines != nullptr;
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
    bool inputClosed = false;
    const std::function<std::size_t()> heldLines = stations ? parent.pendingLines : nullptr;
    while (children.Running() > 0) {
        if (!forwarded && interrupted && interrupted()) {
            children.InterruptAll();
            forwarded = true;
        }
        if (stations && !inputClosed && !forwarded)
            WatchOperatorInput(line, children, states, indexOfPort, parent, err, prompted, inputClosed);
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
            TakeReportLines(state, false, heldLines);
            break;
        case platform::ChildEvent::Kind::Exited: {
            RelayLines(results[p].port, state.pendingStatus, err, true);
            TakeReportLines(state, true, heldLines);
            state.exited = true;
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

StationParent StandardInputParent(bool inputTerminal)
{
    return StationParent{.pendingLines = platform::PendingInputLines,
                         .takeLine = [] { return platform::TakeInputLineBeyond(0); },
                         .inputEnded = platform::InputEnded,
                         .inputTerminal = inputTerminal,
                         .discardInput = platform::DiscardPendingInput};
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
