// The terminal test on Linux: isatty.
#include "cli/common/Terminal.h"

#include <unistd.h>

namespace cli::platform {

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

}  // namespace cli::platform
