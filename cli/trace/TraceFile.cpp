// The trace file's identity against the files a run reads, through the platform's
// file identity.
#include "cli/trace/TraceFile.h"

#include "cli/common/PrintableText.h"
#include "cli/trace/SameFile.h"

#include <filesystem>
#include <system_error>

namespace cli {
namespace {

// One file, or one place for a file that is not there yet: a trace opened at the
// path of a HEX file that does not exist would make an empty one for the run to read.
bool SamePlace(const std::string& a, const std::string& b)
{
    if (platform::SameFile(a, b))
        return true;
    std::error_code error;
    const std::filesystem::path first = std::filesystem::weakly_canonical(a, error);
    if (error)
        return false;
    const std::filesystem::path second = std::filesystem::weakly_canonical(b, error);
    return !error && first == second;
}

}  // namespace

std::string OutputFileConflict(const std::string& what, const std::string& path, const std::string& hexPath,
                               const std::string& settingsPath)
{
    if (path.empty() || path == "-")
        return {};
    if (SamePlace(path, hexPath))
        return what + " " + PrintableName(path) + " is the HEX file: choose another path";
    if (!settingsPath.empty() && SamePlace(path, settingsPath))
        return what + " " + PrintableName(path) + " is the settings file " + PrintableName(settingsPath) +
               ": choose another path";
    return {};
}

std::string TraceFileConflict(const std::string& tracePath, const std::string& hexPath,
                              const std::string& settingsPath, const std::string& logPath)
{
    const std::string conflict = OutputFileConflict("the trace file", tracePath, hexPath, settingsPath);
    return conflict.empty() ? TraceLogConflict(tracePath, logPath) : conflict;
}

std::string TraceLogConflict(const std::string& tracePath, const std::string& logPath)
{
    if (tracePath.empty() || tracePath == "-" || logPath.empty() || !SamePlace(tracePath, logPath))
        return {};
    return "the trace file " + PrintableName(tracePath) + " is the log " + PrintableName(logPath) +
           ": choose another path";
}

std::string TraceFilesConflict(const CommandLine& line, const std::string& settingsPath)
{
    if (line.tracePath.empty())
        return {};
    for (const std::string& port : line.ports) {
        const std::string conflict =
            TraceFileConflict(TracePathFor(line.tracePath, port), line.hexPath, settingsPath, line.logPath);
        if (!conflict.empty())
            return conflict;
    }
    return {};
}

}  // namespace cli
