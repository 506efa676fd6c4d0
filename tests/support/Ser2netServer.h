// ser2net, the network serial server, started for one test: a configuration of the
// test's own in a folder of its own, listening on loopback only, on a free port,
// bridging to one device (the simulated target's pseudo-terminal). Ended with the
// object, and with the thread that made it should that thread end first.
#pragma once

#include "tests/support/ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>

namespace test_support {

struct Ser2netConfig {
    std::string device;   // the serial device the server opens for each connection
    bool rfc2217 = true;  // telnet with the COM port option; false: raw TCP
    // The two settings that keep the link's timing: no Nagle delay on the server's
    // small writes, and no wait for more characters before each is sent on.
    bool nodelay = true;
    bool chardelay = false;
};

class Ser2netServer {
public:
    // Starts the server and waits until it listens; throws std::runtime_error, with
    // the server's own output, when it does not.
    explicit Ser2netServer(Ser2netConfig config);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT".
    std::string PortName() const;
    // Ends the server at once (SIGKILL), as a host that loses power; its connections drop.
    void Kill();
    bool Running() const { return server_ && server_->Pid() > 0; }
    // What the server printed so far.
    std::string Output() const;

private:
    bool Start();  // false when the port was taken before the server bound it

    Ser2netConfig config_;
    std::string folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

// The ser2net program: $SER2NET, else /usr/sbin/ser2net, else ser2net on PATH.
std::string Ser2netProgram();

}  // namespace test_support
