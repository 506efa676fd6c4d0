// The cost of one exchange's port operations (purge, write 21 bytes, 2-byte read,
// purge) over a pseudo-terminal, as a median and as a ratio to a bare write and read.
#include "serial/ComPort.h"
#include "tests/support/PseudoTerminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr std::size_t PacketLength = 21;  // the longest write packet of one data record
constexpr std::size_t ReplyLength = 2;
// Each block times 100 port exchanges, then 100 bare ones, then 100 bare ones with purges, so slow
// drift in the machine falls on all three ways alike.
constexpr int Blocks = 20;  // the two ways alternate block by block
constexpr int ExchangesPerBlock = 100;
// Warm-up exchanges go through all three ways untimed, so first-use costs in the port and the
// pseudo-terminal stay out of the samples.
constexpr int WarmUpExchanges = 50;

// The far end: answers every packet at once with two bytes.
void AnswerPackets(int master, int exchanges)
{
    std::array<std::uint8_t, PacketLength> packet{};
    const std::array<std::uint8_t, ReplyLength> reply{0x4B, 0x4F};
    for (int i = 0; i < exchanges; ++i) {
        std::size_t got = 0;
        // The far end takes exactly PacketLength bytes per exchange, so it stays in step only
        // while each exchange writes one whole packet; short reads loop until the packet is
        // complete.
        while (got < packet.size()) {
            ssize_t n = read(master, packet.data() + got, packet.size() - got);
            // A read error or end of file ends the thread, which is what lets main's join return.
            if (n <= 0)
                return;
            got += static_cast<std::size_t>(n);
        }
        if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
            return;
    }
}

bool BareExchange(int slave, const std::array<std::uint8_t, PacketLength>& packet)
{
    if (write(slave, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
        return false;
    std::array<std::uint8_t, ReplyLength> reply{};
    std::size_t got = 0;
    while (got < reply.size()) {
        pollfd wait{slave, POLLIN, 0};
        // The one-second poll limit turns a reply that never comes into a failed exchange instead
        // of a read that blocks forever.
        if (poll(&wait, 1, 1000) <= 0)
            return false;
        ssize_t n = read(slave, reply.data() + got, reply.size() - got);
        if (n < 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The bare exchange with the two purges the exchange makes, to tell their cost from the layer's.
bool BarePurgedExchange(int slave, const std::array<std::uint8_t, PacketLength>& packet)
{
    // The closing flush runs even when the opening flush or the exchange failed, and either flush
    // failing fails the exchange.
    bool ok = tcflush(slave, TCIOFLUSH) == 0 && BareExchange(slave, packet);
    return tcflush(slave, TCIOFLUSH) == 0 && ok;
}

bool PortExchange(serial::ComPort& port, const std::array<std::uint8_t, PacketLength>& packet)
{
    std::array<std::uint8_t, ReplyLength> reply{};
    port.PurgeCom();
    port.WriteCom(packet);
    std::size_t got = port.ReadCom(reply);
    port.PurgeCom();
    // Only the byte count read decides success; the result of each purge is not checked.
    return got == reply.size();
}

double Median(std::vector<double> samples)
{
    // The vector is taken by value, so reordering it leaves the caller's samples as they were;
    // with an even count the upper middle is taken, index 1000 of 2000.
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main()
{
    test_support::PseudoTerminal pty;
    serial::ComPort port;
    if (port.OpenCom(pty.SlavePath()) != serial::OpenResult::Opened) {
        std::fprintf(stderr, "%s\n", port.OpenFailureDetail().c_str());
        return EXIT_FAILURE;
    }
    std::array<std::uint8_t, PacketLength> packet{};
    for (std::size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<std::uint8_t>(0x0F + i);

    // Each of the three ways sends its warm-up and 20 × 100 timed packets: 3 × (50 + 2000) = 6150
    // packets for the far end to answer.
    const int total = 3 * (WarmUpExchanges + Blocks * ExchangesPerBlock);
    std::thread farEnd(AnswerPackets, pty.Master(), total);

    bool ok = true;
    // A failed call skips the calls after it in its iteration, so the far end receives fewer
    // packets than total; ok then stops the timed blocks from starting.
    for (int i = 0; i < WarmUpExchanges; ++i)
        ok = PortExchange(port, packet) && BareExchange(pty.Slave(), packet) &&
             BarePurgedExchange(pty.Slave(), packet) && ok;

    std::vector<double> portSamples;
    std::vector<double> bareSamples;
    std::vector<double> purgedSamples;
    // ok in every loop condition stops all timing at the first failed exchange, whose own sample
    // is still recorded.
    for (int block = 0; block < Blocks && ok; ++block) {
        for (int i = 0; i < ExchangesPerBlock && ok; ++i) {
            auto start = Clock::now();
            ok = PortExchange(port, packet);
            portSamples.push_back(Micros(Clock::now() - start).count());
        }
        for (int i = 0; i < ExchangesPerBlock && ok; ++i) {
            auto start = Clock::now();
            ok = BareExchange(pty.Slave(), packet);
            bareSamples.push_back(Micros(Clock::now() - start).count());
        }
        for (int i = 0; i < ExchangesPerBlock && ok; ++i) {
            auto start = Clock::now();
            ok = BarePurgedExchange(pty.Slave(), packet);
            purgedSamples.push_back(Micros(Clock::now() - start).count());
        }
    }
    port.CloseCom();
    // Closing the master makes the far end's blocked read fail, so the join returns even when
    // fewer than total exchanges were made.
    pty.CloseMaster();
    farEnd.join();
    if (!ok) {
        std::fprintf(stderr, "an exchange got no reply\n");
        return EXIT_FAILURE;
    }

    // The median keeps a few exchanges delayed by scheduling from moving the figure.
    const double portMedian = Median(portSamples);
    const double bareMedian = Median(bareSamples);
    std::printf("exchange over the port (purge, write %zu, read %zu, purge): median %.1f us\n", PacketLength,
                ReplyLength, portMedian);
    std::printf("bare write %zu + read %zu on the same pair:               median %.1f us\n", PacketLength,
                ReplyLength, bareMedian);
    std::printf("bare write and read with the two tcflush calls:         median %.1f us\n",
                Median(purgedSamples));
    // The count is 2000, 20 blocks of 100, since a failure returns before this point.
    std::printf("ratio port / bare: %.2f  (%zu exchanges each)\n", portMedian / bareMedian,
                portSamples.size());
    return EXIT_SUCCESS;
}
