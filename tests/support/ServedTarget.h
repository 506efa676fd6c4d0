// The simulated target on its pseudo-terminal and, when asked, ser2net in front of it
// on loopback: the port name a run opens reaches the same target either way, so that a
// run over the network can be held against the same run over the local line.
#pragma once

#include "tests/support/Ser2netServer.h"
#include "tools/bootsim/Simulator.h"

#include <optional>
#include <string>

namespace test_support {

enum class Server {
    Telnet,
    Raw
};  // ser2net's accepter: telnet(rfc2217) or plain tcp

class ServedTarget {
public:
    // Starts the target with `options`, then the server when there is one; throws
    // std::runtime_error, with the server's own output, when the server does not start.
    ServedTarget(const bootsim::Options& options, std::optional<Server> server) : target_(options)
    {
        target_.Start();
        if (server)
            ser2net_.emplace(
                Ser2netConfig{.device = target_.SlavePath(), .rfc2217 = *server == Server::Telnet});
    }
    ServedTarget(const ServedTarget&) = delete;
    ServedTarget& operator=(const ServedTarget&) = delete;

    bootsim::Simulator& Target() { return target_; }
    // The server in front of the target; none when the run goes over the local line.
    Ser2netServer* Ser2net() { return ser2net_ ? &*ser2net_ : nullptr; }
    // "rfc2217://127.0.0.1:PORT", "socket://127.0.0.1:PORT", or the pseudo-terminal's path.
    std::string PortName() const { return ser2net_ ? ser2net_->PortName() : target_.SlavePath(); }
    // What the server printed so far; empty without one.
    std::string ServerOutput() const { return ser2net_ ? ser2net_->Output() : std::string(); }

private:
    bootsim::Simulator target_;
    std::optional<Ser2netServer> ser2net_;  // ended before the target it serves
};

}  // namespace test_support
