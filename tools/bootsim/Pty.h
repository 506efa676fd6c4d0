// A pseudo-terminal pair in raw mode: the master is the target's end of the line,
// the slave is the device the host opens. Also holds one slave descriptor itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace bootsim {

class Pty {
public:
    // Opens the pair; throws std::system_error when the system refuses.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    // Bytes written by the master that the host has not read yet.
    std::size_t PendingForHost() const;
    // Bytes the host has written that the master has not read yet.
    std::size_t PendingFromHost() const;
    // Hangs the line up: the host's reads end and its later calls fail.
    void Close();
    // Lets go of the simulator's own slave descriptor and waits until the host has
    // closed the device too; false when it still holds it after `timeout`.
    bool WaitHostClosed(std::chrono::milliseconds timeout);
    bool IsOpen() const { return master_ >= 0; }
    // Drops the bytes the host has not read, so that a board taken off the line
    // leaves no answer behind for the next board's host.
    void DropPendingForHost();

private:
    int master_ = -1;
    // Kept open so that the line stays up while the host closes and reopens its
    // end between runs, and so the line settings survive between runs.
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace bootsim
