// Program entry of downloader-cli: the command line, the settings file (beside the
// program, or the user's for an installed copy), then one download or one station in
// this process, or one child process per port.
#include "cli/common/CommandLine.h"
#include "cli/common/ExitCodes.h"
#include "cli/common/Interrupts.h"
#include "cli/common/ProgramName.h"
#include "cli/common/Terminal.h"
#include "cli/numbering/NumberingStart.h"
#include "cli/numbering/SerialCoverage.h"
#include "cli/numbering/SerialWords.h"
#include "cli/parallel/ChildGroup.h"
#include "cli/parallel/ParallelRun.h"
#include "cli/ports/LoaderSettings.h"
#include "cli/ports/PortChoice.h"
#include "cli/ports/PortListing.h"
#include "cli/run/HexCheck.h"
#include "cli/run/SinglePortRun.h"
#include "cli/station/ImageRun.h"
#include "cli/station/Station.h"
#include "cli/trace/TraceFile.h"
#include "serial/PortDiscovery.h"
#include "settings/AppPaths.h"
#include "settings/SettingsLocation.h"

#include <iostream>

int main(int argc, char** argv)
{
    using namespace cli;
    platform::CatchInterrupts();
    SetProgramName(argc > 0 ? argv[0] : "");
    serial::SetListingCommand(ProgramName() + " --list-ports");

    CommandLine line;
    const std::string error = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line);
    if (!error.empty()) {
        std::cerr << ProgramPrefix() << error << "\nTry '" << ProgramName() << " --help'.\n";
        return ExitUsage;
    }
    if (line.help) {
        std::cout << HelpText();
        return ExitWritten;
    }
    if (line.version) {
        std::cout << VersionText(settings::FindSettingsLocation(settings::ExecutablePath()).path);
        return ExitWritten;
    }
    if (line.listPorts)
        return ListPorts(serial::PortDiscovery(), std::cout, std::cerr);
    if (line.check) {
        int code = ExitWritten;
        for (const std::string& path : line.checkFiles) {
            const download::CheckResult result = download::CheckHexFile(path);
            std::cout << FormatCheck(path, result, line.quiet) << std::flush;
            code = WorseCheckCode(code, CheckExitCode(result));
            if (line.serial) {
                const SerialCoverage coverage = CheckSerialCoverage(path, *line.serial);
                std::cout << FormatSerialCoverage(path, *line.serial, coverage) << std::flush;
                if (!coverage.problem.empty() || !coverage.readError.empty()) {
                    code = WorseCheckCode(code, ExitHexFile);
                } else if (line.serialNumber) {
                    // A dry run of one board: the words it would receive, where the file takes them.
                    std::cout << FormatBoardWords(path, *line.serialNumber, *line.serial) << std::flush;
                    if (!SerialFitProblem(*line.serialNumber, *line.serial).empty())
                        code = WorseCheckCode(code, ExitHexFile);
                }
            }
        }
        return code;
    }

    const std::string executable = settings::ExecutablePath();
    const std::string settingsPath = settings::FindSettingsLocation(executable).path;
    if (!line.writeImagePath.empty())
        return WriteImageRun(line, settingsPath, std::cout, std::cerr);
    LoaderSettings settings = SettingsForRun(settingsPath, std::cerr);

    // The log is appended to: the HEX file or Loader.INI in its place would be damaged.
    const std::string logConflict = OutputFileConflict("the log", line.logPath, line.hexPath, settingsPath);
    if (!logConflict.empty()) {
        std::cerr << ProgramPrefix() << logConflict << '\n';
        return ExitUsage;
    }

    // A trace opened on the log would empty it: refused before the log takes a line.
    // A station's board traces have names of their own, each tested by its board's run.
    if (line.ports.size() < 2 && !line.repeat) {
        const std::string traceOnLog = TraceLogConflict(line.tracePath, line.logPath);
        if (!traceOnLog.empty()) {
            std::cerr << ProgramPrefix() << traceOnLog << '\n';
            return ExitUsage;
        }
    }

    if (line.ports.size() > 1) {
        // Refused before any port's process starts, as one port's run refuses its own.
        const std::string conflict = TraceFilesConflict(line, settingsPath);
        if (!conflict.empty()) {
            std::cerr << ProgramPrefix() << conflict << '\n';
            return ExitUsage;
        }
        // The serial file is made once, and the image's words checked once, for every port.
        if (const NumberingStart numbering = StartNumbering(line, std::cerr); numbering.refusal)
            return *numbering.refusal;
        const auto children = platform::MakeChildGroup();
        const std::vector<PortResult> results =
            RunSeveralPorts(line, executable, *children, std::cerr, platform::Interrupted,
                            StandardInputParent(platform::StandardInputIsTerminal()));
        if (line.repeat) {
            std::vector<std::pair<std::string, StationResult>> stations;
            for (const PortResult& result : results)
                stations.emplace_back(result.port, result.station.value_or(StationResult{}));
            std::cout << StationSummaryTable(stations) << std::flush;
        } else {
            std::cout << SummaryTable(results) << std::flush;
        }
        return CombinedExitCode(results);
    }

    // Without -p and a saved Port, only a lone USB adapter is taken: COM1 is often
    // the kernel's console, which the reset pulses and the search would write into.
    const PortChoice choice = ChoosePort(line, settings, serial::PortDiscovery());
    if (!choice.refusal.empty()) {
        std::cerr << choice.refusal;
        return choice.code;
    }
    if (!choice.notice.empty())
        std::cerr << choice.notice << '\n';
    settings.port = choice.port;

    const StationRequest request{line,
                                 settings,
                                 platform::StandardErrorIsTerminal(),
                                 platform::StandardInputIsTerminal() && !line.childReport,
                                 platform::Interrupted,
                                 settingsPath};
    if (line.repeat) {
        const StationResult station = RunStation(request, std::cerr, std::cout);
        if (line.childReport)
            std::cout << FormatStationReportLine(station) << '\n' << std::flush;
        else
            std::cout << StationSummaryTable(
                             {{line.ports.empty() ? settings.port : line.ports.front(), station}})
                      << std::flush;
        return station.ExitCode();
    }
    const RunReport report =
        line.logPath.empty() && !line.serial
            ? RunSinglePort(SinglePortRequest{line, settings, platform::StandardErrorIsTerminal(),
                                              platform::Interrupted, settingsPath},
                            std::cerr)
            : RunLoggedDownload(request, std::cerr);
    if (line.childReport)
        std::cout << FormatReportLine(report) << '\n' << std::flush;
    return report.code;
}
