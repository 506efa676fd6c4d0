// The command/reply exchange with the bootloader: purge, write, read, judge, purge.
// Work in progress.
#include "download/Engine.h"
#include "download/Protocol.h"

namespace download {

bool Engine::Communication(std::uint8_t, const std::string&)
{
    return false;
}

Engine::RecordResult Engine::WriteRecord(const std::string&)
{
    return RecordResult::Failed;
}

bool Engine::Exchange(const std::uint8_t*, std::size_t, std::size_t)
{
    return false;
}

}  // namespace download
