// A pseudo-terminal pair for tests: the slave stands in for a serial device, the
// master for the far end of the line. Both sides raw; closed when the pair goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test_support {

class PseudoTerminal {
public:
    // Throws std::system_error when no pair can be had.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int Master() const { return master_; }
    // Kept open so that the line stays up while the code under test opens and closes it.
    int Slave() const { return slave_; }
    const std::string& SlavePath() const { return slavePath_; }

    // The far end vanishes, as an unplugged adapter does; -1 afterwards.
    void CloseMaster();

    // Writes every byte to the master side; throws std::system_error on failure.
    void WriteToMaster(std::span<const std::uint8_t> bytes) const;
    // Reads from the master side until count bytes came or the timeout passed.
    std::vector<std::uint8_t> ReadFromMaster(std::size_t count, std::chrono::milliseconds timeout) const;
    // Whether the slave side has bytes waiting to be read, within the timeout; reads nothing.
    bool SlaveHasInput(std::chrono::milliseconds timeout) const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace test_support
