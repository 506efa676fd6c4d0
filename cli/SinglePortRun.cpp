// Driving one download run from the command line: the same engine and port the
// window uses, with the CLI's search limit, reset choice and exit codes.
#include "cli/SinglePortRun.h"

#include "app/AppPaths.h"
#include "cli/CountingPort.h"
#include "cli/ExitCodes.h"
#include "cli/TerminalHost.h"
#include "download/Engine.h"
#include "download/RunError.h"
#include "serial/ComPort.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace cli {
namespace {

constexpr std::string_view CannotReadText = "Cannot Read HEX file.";

// Why the file cannot be read, or empty when it can. Tested before the port is
// opened, so that a wrong path does not wait for the bootloader first.
std::string HexFileProblem(const std::string& path)
{
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    if (!app::IsExistingFile(path))
        return "not a regular file";
    return {};
}

}  // namespace

RunReport RunSinglePort(const SinglePortRequest& request, std::ostream& err)
{
    const CommandLine& line = request.line;
    const std::string portName = line.ports.empty() ? request.settings.port : line.ports.front();

    serial::ComPort system;
    system.SetPortMap(request.settings.ports);
    CountingPort port(system);
    download::RunFlags flags;
    TerminalHost host(err, HostStyle{.quiet = line.quiet, .redraw = request.terminal}, portName, port, flags,
                      request.interrupted);

    RunReport report;
    const std::string problem = HexFileProblem(line.hexPath);
    if (!problem.empty()) {
        host.ShowError(CannotReadText);
        host.ShowError("downloader-cli: " + line.hexPath + ": " + problem);
        report.code = ExitHexFile;
        return report;
    }

    download::Engine engine(host, port, flags);
    engine.SetOptions(download::RunOptions{.pulseReset = !line.noReset, .searchLimit = line.searchTimeout});
    try {
        const download::RunOutcome outcome = engine.Programing(line.hexPath);
        report.code = ExitCodeFor(outcome);
        if (report.code == ExitNoBootloader)
            host.ShowError("downloader-cli: no bootloader answered on " + portName + " within " +
                           std::to_string(line.searchTimeout.count()) + " s.");
    } catch (const download::RunError& error) {
        // The file failed between the check and the run's reading of it.
        host.ShowError(std::string(error.what()) + ".");
        report.code = ExitHexFile;
    }
    report.records = port.Records();
    report.seconds = host.Elapsed().count();
    return report;
}

}  // namespace cli
