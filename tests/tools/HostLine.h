// A scripted host's end of the simulated target's line: opens the device raw,
// writes bytes and collects what comes back within a time window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bootsim_test {

using Bytes = std::vector<std::uint8_t>;

class HostLine {
public:
    explicit HostLine(const std::string& device);
    ~HostLine();
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    void Send(const Bytes& bytes);
    // Bytes that arrive until `count` have come or `window` has passed.
    Bytes Read(std::size_t count, std::chrono::milliseconds window);
    // The bytes of the first arrival within `window`: what one read takes once the
    // line has something, as a host woken by its first byte sees it.
    Bytes FirstArrival(std::chrono::milliseconds window);
    // Send, then Read.
    Bytes Exchange(const Bytes& bytes, std::size_t count,
                   std::chrono::milliseconds window = std::chrono::milliseconds{1500});
    // Drops whatever is waiting in either direction.
    void Purge();
    // True when the line reports a hang-up (the target closed its end).
    bool HungUp(std::chrono::milliseconds window);

private:
    int fd_ = -1;
};

// The write packet for `words` at word address `address`, each word high byte
// first, with the plain 8-bit sum of the data bytes as its checksum.
Bytes WritePacket(std::uint16_t address, const std::vector<std::uint16_t>& words);

}  // namespace bootsim_test
