// Driving one download run from the command line: the same engine and port the
// window uses, with the CLI's search limit, reset choice and exit codes.
#include "cli/SinglePortRun.h"

#include "settings/AppPaths.h"
#include "cli/ExitCodes.h"
#include "cli/PortWait.h"
#include "cli/TerminalHost.h"
#include "cli/TraceLog.h"
#include "cli/TracingPort.h"
#include "download/Engine.h"
#include "download/HexFile.h"
#include "download/Messages.h"
#include "download/RunError.h"
#include "serial/ComPort.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace cli {
namespace {

// What follows the HEX path in the command line's message for a file that failed.
std::string ProblemText(const download::RunError& error)
{
    return ": " + (error.Reason().empty() ? std::string(error.what()) : error.Reason());
}

// Why the file cannot be read, or empty when it can: the sentence's end after the
// path. Tested before the port is opened, so that a wrong path does not wait for the
// bootloader first; opened as the run opens it, so a FIFO never blocks here either.
std::string HexFileProblem(const std::string& path)
{
    try {
        download::HexFile file;
        file.Open(path);
    } catch (const download::RunError& error) {
        return ProblemText(error);
    }
    return {};
}

}  // namespace

RunReport RunSinglePort(const SinglePortRequest& request, std::ostream& err)
{
    const CommandLine& line = request.line;
    const std::string portName = line.ports.empty() ? request.settings.port : line.ports.front();

    serial::ComPort system;
    system.SetPortMap(request.settings.ports);
    // With --trace the tracing port stands right before the system's port, so that
    // it sees what the device sees; without it nothing stands between.
    std::ofstream traceFile;
    std::optional<TraceLog> trace;
    std::optional<TracingPort> traced;
    std::string traceProblem;
    if (!line.tracePath.empty()) {
        if (line.tracePath != "-") {
            errno = 0;
            traceFile.open(line.tracePath, std::ios::binary | std::ios::trunc);
            if (!traceFile)
                traceProblem = errno != 0 ? std::strerror(errno) : "cannot be written";
        }
        trace.emplace(line.tracePath == "-" ? err : traceFile);
        traced.emplace(system, *trace);
    }
    serial::Port& port = traced ? static_cast<serial::Port&>(*traced) : system;
    download::RunFlags flags;
    TerminalHost host(err, HostStyle{.quiet = line.quiet, .redraw = request.terminal}, portName, flags,
                      request.interrupted);
    host.SetTrace(trace ? &*trace : nullptr);

    RunReport report;
    if (!traceProblem.empty()) {
        host.SetTrace(nullptr);
        host.ShowError("downloader-cli: cannot write the trace file " + line.tracePath + ": " + traceProblem);
        report.code = ExitUsage;
        return report;
    }
    const std::string problem = HexFileProblem(line.hexPath);
    if (!problem.empty()) {
        host.ShowError(download::CannotReadHexFileMessage.text);
        host.ShowError("downloader-cli: " + line.hexPath + problem);
        report.code = ExitHexFile;
        return report;
    }

    // A port that is still missing when the wait ends is left to the run's open,
    // which tells it as for any run.
    PortWaitResult waited;
    if (line.waitPort) {
        waited = WaitForPortOfRun(portName, request.settings.ports, *line.waitPort, line.quiet, request.interrupted,
                                  err);
        if (waited.end == PortWaitEnd::Interrupted) {
            host.ShowError("downloader-cli: interrupted while waiting for " + waited.device + ".");
            report.code = ExitInterrupted;
            report.seconds = host.Elapsed().count();
            return report;
        }
    }

    download::Engine engine(host, port, flags);
    engine.SetOptions(download::RunOptions{
        .pulseReset = !line.noReset, .searchLimit = line.searchTimeout, .endSearchWhenPortGone = true});
    try {
        const download::RunOutcome outcome = engine.Programing(line.hexPath);
        report.code = ExitCodeFor(outcome);
        if (outcome == download::RunOutcome::PortGone)
            host.ShowError("downloader-cli: " + portName + " went away during the search (hang-up or I/O error).");
        if (outcome == download::RunOutcome::FileChanged)
            host.ShowError("downloader-cli: " + line.hexPath + " changed during the download");
        if (report.code == ExitNoBootloader)
            host.ShowError("downloader-cli: no bootloader answered on " + portName + " within " +
                           std::to_string(line.searchTimeout.count()) + " s.");
        if (report.code == ExitPortNotOpened && waited.end == PortWaitEnd::TimedOut)
            host.ShowError("downloader-cli: " + waited.device + " did not appear within " +
                           std::to_string(line.waitPort->count()) + " s.");
    } catch (const download::RunError& error) {
        // The file failed between the check and the run's reading of it.
        host.ShowError(std::string(error.what()) + ".");
        if (!error.Reason().empty())
            host.ShowError("downloader-cli: " + line.hexPath + ProblemText(error));
        report.code = ExitHexFile;
    }
    report.records = host.Records();
    report.seconds = host.Elapsed().count();
    return report;
}

}  // namespace cli
