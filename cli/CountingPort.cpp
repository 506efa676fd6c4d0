// Counting the write packets that pass to the port: a write that starts with
// CmdWrite is one whole packet, since the engine writes each packet at once.
#include "cli/CountingPort.h"

#include "download/Protocol.h"

namespace cli {

void CountingPort::WriteCom(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty() && bytes.front() == download::CmdWrite) {
        ++records_;
        recordBytes_ += bytes.size();
    }
    port_.WriteCom(bytes);
}

}  // namespace cli
