// The write packet encoding of a data record line and the pair conversion it uses.
// Characters the line does not hold read as NUL, but such a line is reported short.
#include "download/WritePacket.h"

#include "download/HexDigits.h"

namespace download {
namespace {

// The pair at positions at and at + 1; a position past the end holds NUL.
std::uint8_t PairAt(std::string_view line, std::size_t at)
{
    const char high = at < line.size() ? line[at] : '\0';
    const char low = at + 1 < line.size() ? line[at + 1] : '\0';
    return PairValue(high, low);
}

constexpr std::size_t CountPosition = 1;
constexpr std::size_t AddressHighPosition = 3;
constexpr std::size_t AddressLowPosition = 5;
constexpr std::size_t DataPosition = 9;

// One packet of count data bytes at byteAddress, taken from data byte first on.
WritePacket EncodePacket(std::string_view line, unsigned byteAddress, std::size_t first, std::size_t count)
{
    WritePacket packet;
    packet.wordAddress = byteAddress / 2;  // a block cut past 0xFFFF stays past it, never wraps to 0
    if (packet.wordAddress >= FirstUnsentWord)
        return packet;
    packet.sent = true;
    packet.buffer[0] = CmdWrite;
    packet.buffer[1] = static_cast<std::uint8_t>(packet.wordAddress >> 8);
    packet.buffer[2] = static_cast<std::uint8_t>(packet.wordAddress & 0xFF);
    packet.buffer[3] = static_cast<std::uint8_t>(count);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count / 2; ++i) {
        const std::size_t at = DataPosition + 2 * (first + 2 * i);
        const std::uint8_t high = PairAt(line, at + 2);
        const std::uint8_t low = PairAt(line, at);
        packet.buffer[PacketHeaderSize + 2 * i] = high;
        packet.buffer[PacketHeaderSize + 2 * i + 1] = low;
        sum = static_cast<std::uint8_t>(sum + high + low);
    }
    packet.buffer[4] = sum;
    packet.length = PacketHeaderSize + count;
    return packet;
}

}  // namespace

std::uint8_t PairValue(char high, char low)
{
    const int h = HexDigitValue(high);
    if (h < 0)
        return 0;
    const int l = HexDigitValue(low);
    if (l < 0)
        return static_cast<std::uint8_t>(h);
    return static_cast<std::uint8_t>(16 * h + l);
}

EncodedRecord EncodeWritePacket(std::string_view line)
{
    EncodedRecord record;
    const std::size_t count = PairAt(line, CountPosition);
    const unsigned address = 256u * PairAt(line, AddressHighPosition) + PairAt(line, AddressLowPosition);
    if (count <= MaxPacketData) {
        record.packets[0] = EncodePacket(line, address, 0, count);
        record.count = 1;
    } else {
        // Each piece starts on an even data byte, so that every piece pairs the bytes
        // into words exactly as the whole record would, and its word address is the
        // record's plus half its offset. Cuts fall where that word address reaches a
        // multiple of SplitWords: 16-byte byte-address boundaries for an even start.
        const unsigned firstWord = address / 2;
        std::size_t first = 0;
        while (first < count) {
            const unsigned word = firstWord + static_cast<unsigned>(first / 2);
            const std::size_t room = 2 * (SplitWords - word % SplitWords);
            const std::size_t take = room < count - first ? room : count - first;
            record.packets[record.count++] =
                EncodePacket(line, address + static_cast<unsigned>(first), first, take);
            first += take;
        }
    }
    // Only what goes on the wire must be in the line: a record not sent for its
    // address reads nothing more, so its missing data is no fault. Sent pieces come
    // first, as their start addresses grow.
    std::size_t sentBytes = 0;
    for (const WritePacket& packet : record.Packets())
        if (packet.sent)
            sentBytes += packet.length - PacketHeaderSize;
    if (line.size() < DataPosition + 2 * sentBytes) {
        record = EncodedRecord{};
        record.kind = RecordEncoding::ShortLine;
    }
    return record;
}

}  // namespace download
