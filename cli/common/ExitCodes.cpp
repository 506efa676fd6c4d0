// The mapping from a download run's outcome to downloader-cli's exit code,
// and the names of the results.
#include "cli/common/ExitCodes.h"

namespace cli {

int ExitCodeFor(download::RunOutcome outcome)
{
    using download::RunOutcome;
    switch (outcome) {
    case RunOutcome::Written: return ExitWritten;
    case RunOutcome::PortNotOpened: return ExitPortNotOpened;
    case RunOutcome::SearchCancelled: return ExitInterrupted;  // only an interrupt cancels here
    case RunOutcome::SearchTimedOut: return ExitNoBootloader;
    case RunOutcome::PortGone: return ExitPortNotOpened;
    case RunOutcome::BadLine: return ExitHexFile;
    case RunOutcome::FileChanged: return ExitHexFile;
    case RunOutcome::ImageRefused: return ExitUsage;  // a station tells its own code
    case RunOutcome::ExchangeFailed: return ExitWriteFailed;
    case RunOutcome::Cancelled: return ExitInterrupted;
    case RunOutcome::NotStarted: return ExitWriteFailed;
    }
    return ExitWriteFailed;
}

std::string_view ResultName(int code)
{
    switch (code) {
    case ExitWritten: return "written";
    case ExitWriteFailed: return "write failed";
    case ExitUsage: return "usage";
    case ExitPortNotOpened: return "port not opened";
    case ExitHexFile: return "hex file error";
    case ExitNoBootloader: return "no bootloader";
    case ExitCheckWarnings: return "hex file warnings";
    case ExitInterrupted: return "interrupted";
    case ResultNotStarted: return "not started";
    default: return "abnormal end";
    }
}

int ExitCodeOfResult(int code)
{
    return code == ResultNotStarted ? ExitUsage : code;
}

}  // namespace cli
