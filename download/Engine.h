// The download engine: one whole download run, the command/reply exchange and the
// opening of the port, over the Host and Port interfaces and the shared run flags.
#pragma once

#include "download/Host.h"
#include "download/RunFlags.h"
#include "serial/Port.h"

#include <cstdint>
#include <string>

namespace download {

// How a run ended; the window shows only the messages, a terminal may use this.
enum class RunOutcome {
    NotStarted,       // Busy was already set
    PortNotOpened,
    SearchCancelled,  // also: the search limit passed with no answer
    Written,
    BadLine,          // "Hex file ERROR."
    ExchangeFailed,   // no reply or a wrong reply
    Cancelled,        // cancelled while writing, at the end command or the final pulse
};

class Engine {
public:
    Engine(Host& host, serial::Port& port, RunFlags& flags);

    // A whole download run on the HEX file at path. Throws RunError when the file
    // fails or the pulse timer cannot start, after the file and the port are closed
    // and Busy is clear.
    RunOutcome Programing(const std::string& path);
    // One exchange: CmdWrite with a data record line, or CmdEnd.
    bool Communication(std::uint8_t command, const std::string& line);
    // One event pump, then the opening steps; writes the failure message itself.
    bool OpenCom(const std::string& name);
    void CloseCom();

private:
    Host& host_;
    serial::Port& port_;
    RunFlags& flags_;
};

}  // namespace download
