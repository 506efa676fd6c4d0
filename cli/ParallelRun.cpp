// Starting, relaying and collecting the children of a parallel run. Each child is
// this program with one port; its report line carries records and seconds back.
#include "cli/ParallelRun.h"

#include "cli/ExitCodes.h"
#include "cli/PrintableText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace cli {
namespace {

// Starts one child per port, then takes the group's events until none is running. Status bytes go
// to `err` line by line behind the port's prefix, report bytes are kept, and an exit sets the
// port's result from its last report line and its exit status. Events are matched to ports through
// the index Start returned. The interrupt is passed on at most once, and PollSlice caps each wait,
// so the flag is checked at least every 100 ms.
constexpr std::chrono::milliseconds PollSlice{100};

struct ChildState {
    // Bytes after the last newline wait here until a later Status event ends the line or the
    // Exited event flushes them.
    std::string pendingStatus;  // the part of a status line not ended yet
    std::string reportText;     // everything on its standard output
    bool exited = false;
    std::chrono::steady_clock::time_point started{};
};

// "[NAME] " with the name printable: a line break in it would start a line of its own.
std::string LinePrefix(const std::string& port)
{
    return '[' + PrintableName(port) + "] ";
}

void RelayLines(const std::string& port, std::string& pending, std::ostream& err, bool flushAll)
{
    const std::string prefix = LinePrefix(port);
    std::size_t begin = 0;
    // Prints each complete line and leaves `begin` just past the last newline: pending "a\nb"
    // prints "[P] a" and keeps "b".
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1)
        err << prefix << std::string_view(pending).substr(begin, end - begin) << '\n';
    pending.erase(0, begin);
    if (flushAll && !pending.empty()) {
        err << prefix << pending << '\n';
        pending.clear();
    }
    err.flush();
}

// `text` and blanks up to `width` bytes, on the left or on the right; a longer text
// is kept whole.
void AppendPadded(std::string& row, std::string_view text, std::size_t width, bool right)
{
    // For example, "COM3" at width 7 gets 3 blanks, and a text of 9 bytes gets none.
    const std::size_t blanks = text.size() < width ? width - text.size() : 0;
    if (right)
        row.append(blanks, ' ');
    row += text;
    if (!right)
        row.append(blanks, ' ');
}

// A number as printf writes it with `format`, however long that is.
template <typename Number> std::string Printed(const char* format, Number value)
{
    // With a null buffer snprintf only returns the length it would write; the extra byte holds the
    // terminator, which pop_back removes.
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

// Every line of the child's output is tried, and the last one ParseReportLine accepts wins, so
// other text on standard output is passed over.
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
        // The clock starts before Start, so the fallback seconds count the child's start as well.
        states.emplace_back().started = std::chrono::steady_clock::now();
        const platform::ChildStart start = children.Start(executable, ChildArguments(line, port));
        if (!start.child) {
            err << LinePrefix(port)
                << "downloader-cli: cannot start a process for this port: " << PrintableLine(start.problem)
                << '\n'
                << std::flush;
            results.back().report.code = ResultNotStarted;
            // Marked as exited, with an empty index below, so no event can match this port later.
            states.back().exited = true;
        }
        indexOfPort.push_back(start.child);
    }
    // A linear search for the port whose stored index equals the event's child; ports that never
    // started hold an empty index and so never match.
    const auto portOf = [&](std::size_t child) {
        return static_cast<std::size_t>(
            std::find(indexOfPort.begin(), indexOfPort.end(), std::optional<std::size_t>(child)) -
            indexOfPort.begin());
    };

    bool forwarded = false;
    while (children.Running() > 0) {
        // `forwarded` makes InterruptAll run once, however long the children take to end after it.
        if (!forwarded && interrupted && interrupted()) {
            children.InterruptAll();
            forwarded = true;
        }
        const std::optional<platform::ChildEvent> event = children.Next(PollSlice);
        // No event within the slice: the loop checks the interrupt and Running again.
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
            // Without a report line, seconds come from the parent's own clock and records stay at
            // their default.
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
    std::vector<std::string> names;
    // Four is the width of the heading "port", so the column is never narrower than its heading.
    std::size_t portWidth = 4;
    for (const PortResult& result : results) {
        names.push_back(PrintableName(result.port));
        portWidth = std::max(portWidth, names.back().size());
    }
    // Every row, heading included, is built by SummaryRow, so all the columns line up.
    std::string table = SummaryRow("port", "result", "records", "seconds", portWidth);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const RunReport& report = results[i].report;
        // Records print as a whole number and seconds with one decimal, such as "256" and "12.3".
        table += SummaryRow(names[i], ResultName(report.code), Printed("%zu", report.records),
                            Printed("%.1f", report.seconds), portWidth);
    }
    return table;
}

int CombinedExitCode(const std::vector<PortResult>& results)
{
    // The maximum of ExitCodeOfResult over all ports, starting from ExitWritten; an empty list
    // gives ExitWritten.
    int code = ExitWritten;
    for (const PortResult& result : results)
        code = std::max(code, ExitCodeOfResult(result.report.code));
    return code;
}

}  // namespace cli
