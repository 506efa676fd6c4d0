// One whole download run: the first pulse, the search, both passes over the HEX
// file, the end command, the final pulse and the final message. Work in progress.
#include "download/Engine.h"

namespace download {

RunOutcome Engine::Programing(const std::string&)
{
    return RunOutcome::NotStarted;
}

bool Engine::SearchBootloader()
{
    return false;
}

}  // namespace download
