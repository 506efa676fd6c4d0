// The scripted host's line: raw open of the pseudo-terminal's slave, writes,
// and reads bounded by a monotonic deadline.
#include "tests/tools/HostLine.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace bootsim_test {

HostLine::HostLine(const std::string& device)
{
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + device);
    }
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
}

HostLine::~HostLine()
{
    ::close(fd_);
}

void HostLine::Send(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

Bytes HostLine::Read(std::size_t count, std::chrono::milliseconds window)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + window;
    Bytes got;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        std::uint8_t buffer[64];
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

Bytes HostLine::FirstArrival(std::chrono::milliseconds window)
{
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(window.count())) <= 0) {
        return {};
    }
    std::uint8_t buffer[64];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

Bytes HostLine::Exchange(const Bytes& bytes, std::size_t count, std::chrono::milliseconds window)
{
    Send(bytes);
    return Read(count, window);
}

void HostLine::Purge()
{
    tcflush(fd_, TCIOFLUSH);
}

bool HostLine::HungUp(std::chrono::milliseconds window)
{
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(window.count())) <= 0) {
        return false;
    }
    std::uint8_t byte = 0;
    return (fd.revents & (POLLHUP | POLLERR)) != 0 || ::read(fd_, &byte, 1) <= 0;
}

Bytes WritePacket(std::uint16_t address, const std::vector<std::uint16_t>& words)
{
    Bytes data;
    for (std::uint16_t w : words) {
        data.push_back(static_cast<std::uint8_t>(w >> 8));
        data.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : data) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    Bytes packet;
    packet.reserve(5 + data.size());
    for (std::uint8_t b :
         {std::uint8_t{0xE3}, static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(data.size()), sum}) {
        packet.push_back(b);
    }
    for (std::uint8_t b : data) {
        packet.push_back(b);
    }
    return packet;
}

}  // namespace bootsim_test
