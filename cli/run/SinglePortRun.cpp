// Driving one download run from the command line: the same engine and port the
// window uses, with the CLI's search limit, reset choice and exit codes.
#include "cli/run/SinglePortRun.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "cli/common/ProgramName.h"
#include "cli/ports/PortChoice.h"
#include "cli/ports/PortWait.h"
#include "cli/run/HexCheck.h"
#include "cli/run/Sha256.h"
#include "cli/run/TerminalHost.h"
#include "cli/trace/TraceFile.h"
#include "cli/trace/TraceLog.h"
#include "cli/trace/TracingPort.h"
#include "download/Engine.h"
#include "download/FileCheck.h"
#include "download/HexFile.h"
#include "download/Messages.h"
#include "download/RunError.h"
#include "serial/ComPort.h"
#include "settings/AppPaths.h"

#include <algorithm>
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
// The file stays open in `file`, with its state then in `state`.
std::string HexFileProblem(const std::string& path, download::HexFile& file, download::FileState& state)
{
    try {
        file.Open(path);
        state = file.State();
    } catch (const download::RunError& error) {
        return ProblemText(error);
    }
    return {};
}

// Whether the file held open since before the check is still the one the check read,
// unchanged, and of the digest `sha256` where one is given: the run then writes only
// a file in that state.
bool CheckedFileStands(download::HexFile& file, const download::FileState& opened,
                       const download::CheckResult& check, const std::string& sha256)
{
    if (!check.state || *check.state != opened)
        return false;
    try {
        if (file.State() != opened)
            return false;
    } catch (const download::RunError&) {
        return false;
    }
    if (sha256.empty())
        return true;
    std::string problem;
    const std::optional<std::string> digest = Sha256OfOpenFile(file, problem);
    return digest && *digest == sha256;
}

// "Port: COM3 (/dev/ttyUSB0, saved in Loader.INI)": the device the run pulses, and
// where its name came from. named: -p gave it.
std::string PortLine(const std::string& name, bool named, const LoaderSettings& settings)
{
    std::string notes;
    const std::string device = settings.ports.DevicePath(name);
    if (device != name)
        notes = PrintableName(device);
    if (!named)
        notes += (notes.empty() ? "" : ", ") +
                 std::string(settings.portSaved ? "saved in Loader.INI" : "the only USB serial adapter");
    return "Port: " + PrintableName(name) + (notes.empty() ? std::string() : " (" + notes + ")");
}

// Why the port cannot be opened by its name, or empty. A name saved in the settings
// file may hold a NUL, where the system's open would see the name end, and so open
// another device than the one named; a name may lead to the kernel's console.
// named: -p gave the name.
std::string PortNameProblem(const std::string& name, bool named, const serial::PortMap& map)
{
    if (name.find('\0') != std::string::npos)
        return "the port name " + PrintableName(name) + " holds a NUL character.";
    const std::string device = map.DevicePath(name);
    if (device.find('\0') != std::string::npos)
        return "the device " + PrintableName(device) + " of " + PrintableName(name) +
               " in [Ports] holds a NUL character.";
    return ConsoleProblem(name, named, map, serial::PortDiscovery());
}

// Each line of a text of several on its own, through the host.
void ShowLines(TerminalHost& host, const std::string& text)
{
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        host.ShowError(std::string_view(text).substr(begin, end - begin));
}

// The report with what the host counted and showed.
RunReport Finished(RunReport report, const TerminalHost& host)
{
    report.records = host.Records();
    report.acknowledged = host.Acknowledged();
    report.lastMessage = host.LastMessage();
    return report;
}

}  // namespace

RunReport RunSinglePort(const SinglePortRequest& request, std::ostream& err)
{
    const CommandLine& line = request.line;
    const std::string portName = line.ports.empty() ? request.settings.port : line.ports.front();

    serial::ComPort system;
    system.SetPortMap(request.settings.ports);
    download::RunFlags flags;
    // Made before the trace and so ended after it: a trace that fails at its last
    // flush still says so.
    TerminalHost host(err,
                      HostStyle{.quiet = line.quiet, .redraw = request.terminal, .verbose = line.verbose},
                      portName, flags, request.interrupted);
    host.SetGiveUp(request.giveUp);
    host.OnWriting(request.writing);
    RunReport report;

    // With --trace the tracing port stands right before the system's port, so that
    // it sees what the device sees; without it nothing stands between. Its file is
    // opened, and so emptied, only once it is neither the HEX file nor the settings file.
    std::ofstream traceFile;
    std::optional<TraceLog> trace;
    std::optional<TracingPort> traced;
    if (!line.tracePath.empty()) {
        const std::string conflict =
            TraceFileConflict(line.tracePath, line.hexPath, request.settingsPath, line.logPath);
        if (!conflict.empty()) {
            host.ShowError(ProgramPrefix() + conflict);
            report.code = ExitUsage;
            return Finished(report, host);
        }
        if (line.tracePath != "-") {
            errno = 0;
            traceFile.open(line.tracePath, std::ios::binary | std::ios::trunc);
            if (!traceFile) {
                host.ShowError(ProgramPrefix() + "cannot write the trace file " +
                               PrintableName(line.tracePath) + ": " +
                               (errno != 0 ? std::strerror(errno) : "cannot be written"));
                report.code = ExitUsage;
                return Finished(report, host);
            }
        }
        trace.emplace(line.tracePath == "-" ? err : traceFile);
        // A trace the stream refuses ends there; the download goes on and ends as
        // it would have.
        trace->OnFailure([&host](const std::string& reason) {
            host.SetTrace(nullptr);
            host.ShowError(ProgramPrefix() + "trace incomplete: " + reason);
        });
        traced.emplace(system, *trace);
        host.SetTrace(&*trace);
    }
    serial::Port& port = traced ? static_cast<serial::Port&>(*traced) : system;

    download::HexFile held;
    download::FileState opened;
    const std::string problem = HexFileProblem(line.hexPath, held, opened);
    if (!problem.empty()) {
        host.ShowError(download::CannotReadHexFileMessage.text);
        host.ShowError(ProgramPrefix() + PrintableName(line.hexPath) + problem);
        report.code = ExitHexFile;
        return Finished(report, host);
    }
    // The whole file is read once before any port is touched: a damaged copy would
    // otherwise leave the board half written where the download stops in it.
    const download::CheckResult check = download::CheckHexFile(line.hexPath);
    if (check.Damage() > 0) {
        if (!line.force) {
            ShowLines(host, FormatDamage(line.hexPath, check, false));
            report.code = ExitHexFile;
            return Finished(report, host);
        }
        if (!request.damageShown)
            ShowLines(host, FormatDamage(line.hexPath, check, true));
    }
    // A file that fails while it is read is left to the run, which tells it as any run.
    std::optional<download::FileState> checkedFile;
    if (check.readError.empty()) {
        if (!CheckedFileStands(held, opened, check, request.sha256)) {
            host.ShowError(ProgramPrefix() + PrintableName(line.hexPath) +
                           " changed while it was checked: nothing was sent.");
            report.code = ExitHexFile;
            return Finished(report, host);
        }
        checkedFile = opened;
    }
    held.Close();

    const std::string nameProblem = PortNameProblem(portName, !line.ports.empty(), request.settings.ports);
    if (!nameProblem.empty()) {
        host.ShowMessage(download::OpenFailureMessage(serial::OpenResult::OpenFailed));
        host.ShowError(ProgramPrefix() + nameProblem);
        report.code = ExitPortNotOpened;
        return Finished(report, host);
    }

    // A port that is still missing when the wait ends is left to the run's open,
    // which tells it as for any run.
    PortWaitResult waited;
    if (line.waitPort) {
        waited = WaitForPortOfRun(portName, request.settings.ports, *line.waitPort, line.quiet,
                                  request.interrupted, err);
        if (waited.end == PortWaitEnd::Interrupted) {
            host.ShowError(ProgramPrefix() + "interrupted while waiting for " + PrintableName(waited.device) +
                           ".");
            report.code = ExitInterrupted;
            report.seconds = host.Elapsed().count();
            return Finished(report, host);
        }
    }

    // Named before the first pulse reaches it, also when quiet.
    host.ShowNotice(PortLine(portName, !line.ports.empty(), request.settings));
    download::Engine engine(host, port, flags);
    engine.SetOptions(download::RunOptions{.pulseReset = !line.noReset,
                                           .searchLimit = line.searchTimeout,
                                           .endSearchWhenPortGone = true,
                                           .checkedFile = checkedFile,
                                           .boardImage = nullptr});
    if (request.boardImage) {
        download::RunOptions options = engine.Options();
        options.boardImage = [&] {
            return request.boardImage([&host](std::string_view text) { host.ShowError(text); });
        };
        engine.SetOptions(options);
    }
    try {
        const download::RunOutcome outcome = engine.Programing(line.hexPath);
        // An interrupt that came with the line still ends the run as an interrupt.
        const bool givenUp = outcome == download::RunOutcome::SearchCancelled && host.GivenUp() &&
                             !(request.interrupted && request.interrupted());
        report.code = givenUp ? ExitNoBootloader : ExitCodeFor(outcome);
        if (outcome == download::RunOutcome::PortGone)
            host.ShowError(ProgramPrefix() + PrintableName(portName) +
                           " went away during the search (hang-up or I/O error).");
        // A record's own line tells a port gone under it; the end command has none.
        if (outcome == download::RunOutcome::ExchangeFailed && host.EndCommandFailed() && port.DeviceGone())
            host.ShowError(ProgramPrefix() + PrintableName(portName) +
                           " went away during the end command (hang-up or I/O error).");
        if (outcome == download::RunOutcome::FileChanged)
            host.ShowError(ProgramPrefix() + PrintableName(line.hexPath) + " changed during the download");
        if (givenUp)
            host.ShowError(ProgramPrefix() + "no bootloader answered on " + PrintableName(portName) +
                           "; its search was given up.");
        else if (report.code == ExitNoBootloader)
            host.ShowError(ProgramPrefix() + "no bootloader answered on " + PrintableName(portName) +
                           " within " + std::to_string(line.searchTimeout.count()) + " s.");
        if (report.code == ExitPortNotOpened && waited.end == PortWaitEnd::TimedOut)
            host.ShowError(ProgramPrefix() + PrintableName(waited.device) + " did not appear within " +
                           std::to_string(line.waitPort->count()) + " s.");
    } catch (const download::RunError& error) {
        // The file failed between the check and the run's reading of it.
        host.ShowError(std::string(error.what()) + ".");
        if (!error.Reason().empty())
            host.ShowError(ProgramPrefix() + PrintableName(line.hexPath) + ProblemText(error));
        report.code = ExitHexFile;
    }
    // A board that took some records and then stopped holds neither the old image
    // nor the new one; one that took them all but not the end command may not hold it either.
    if (host.WritingUnfinished() && host.Acknowledged() > 0) {
        const std::uint64_t records = std::max<std::uint64_t>(check.recordsInFile, host.RecordsWritten());
        if (host.EndCommandFailed() && host.RecordsWritten() == records)
            host.ShowError("Every record was written (" + std::to_string(records) + " of " +
                           std::to_string(records) +
                           ") but the end command failed; write it again before running it.");
        else
            host.ShowError("The target holds a partial image (" + std::to_string(host.RecordsWritten()) +
                           " of " + std::to_string(records) +
                           " records written); write it again before running it.");
    }
    report.seconds = host.Elapsed().count();
    return Finished(report, host);
}

}  // namespace cli
