// Fuzzes the telnet decoder of network ports on what a server may send: the same
// data and commands however the stream is cut into reads, data that survives its
// own encoding whole, commands mixed in never reaching the data, bounded payloads.
#include "serial/network/ComPortOption.h"
#include "serial/network/Telnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

namespace telnet = serial::telnet;

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

// Everything the decoder reported, in order; commands kept apart from the data.
struct Recorded final : telnet::Sink {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> commands;  // verb, option, ... ; SB as SB option size whole

    void Data(std::span<const std::uint8_t> bytes) override
    {
        Require(!bytes.empty());
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    void Negotiation(std::uint8_t verb, std::uint8_t option) override
    {
        Require(verb >= telnet::WILL && verb <= telnet::DONT);
        commands.insert(commands.end(), {verb, option});
    }
    void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload, bool whole) override
    {
        Require(payload.size() <= telnet::MaxSubnegotiation);
        commands.insert(commands.end(), {telnet::SB, option, static_cast<std::uint8_t>(payload.size()),
                                         static_cast<std::uint8_t>(whole)});
        commands.insert(commands.end(), payload.begin(), payload.end());
        (void)serial::comport::ReadAnswer(payload);
    }
    bool operator==(const Recorded& other) const { return data == other.data && commands == other.commands; }
};

Recorded DecodeWhole(std::span<const std::uint8_t> bytes)
{
    Recorded recorded;
    telnet::Decoder decoder;
    decoder.Feed(bytes, recorded);
    return recorded;
}

// The same bytes in reads of the lengths the cuts give, in turn.
Recorded DecodeCut(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> cuts)
{
    Recorded recorded;
    telnet::Decoder decoder;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t length = cuts.empty() ? 1 : 1 + cuts[i % cuts.size()] % 8;
        const std::size_t taken = std::min(length, bytes.size() - at);
        decoder.Feed(bytes.subspan(at, taken), recorded);
        at += taken;
    }
    return recorded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(input, size);
    const std::span<const std::uint8_t> cuts = bytes.first(std::min<std::size_t>(size, 16));

    // Any stream: the cuts change nothing, and no more data comes out than went in.
    const Recorded whole = DecodeWhole(bytes);
    Require(whole.data.size() <= size);
    Require(DecodeCut(bytes, cuts) == whole);

    // The input as data, encoded, with a server's answers and notifications put between
    // its bytes where the input's own bytes say: the data comes out exactly as it was.
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < size; ++i) {
        switch (input[i] % 16) {
        case 0: telnet::AppendNegotiation(telnet::DO, input[i], stream); break;
        case 1: telnet::AppendNegotiation(telnet::WONT, input[i], stream); break;
        case 2: {
            const std::uint8_t payload[] = {107, input[i], 0xFF};
            telnet::AppendSubnegotiation(telnet::OptionComPort, payload, stream);
            break;
        }
        case 3: stream.insert(stream.end(), {telnet::IAC, 241}); break;  // NOP
        default: break;
        }
        telnet::AppendData(bytes.subspan(i, 1), stream);
    }
    const Recorded mixed = DecodeWhole(stream);
    Require(std::equal(mixed.data.begin(), mixed.data.end(), bytes.begin(), bytes.end()));
    Require(DecodeCut(stream, cuts) == mixed);
    return 0;
}
