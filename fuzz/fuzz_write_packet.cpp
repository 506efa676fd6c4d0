// Fuzzes line classification and the write packet encoding on arbitrary lines: packet
// sizes, checksums, the word order of the data and the unsent region at word 0x2000.
#include "download/LineKind.h"
#include "download/Protocol.h"
#include "download/WritePacket.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

namespace {

using download::EncodedRecord;
using download::PairValue;
using download::WritePacket;

constexpr std::size_t DataPosition = 9;

// The byte written at position at; positions past the line read as NUL.
std::uint8_t ByteAt(std::string_view line, std::size_t at)
{
    const char high = at < line.size() ? line[at] : '\0';
    const char low = at + 1 < line.size() ? line[at + 1] : '\0';
    return PairValue(high, low);
}

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

// One sent packet carrying data bytes [first, first + count) of the record at address.
void CheckSentPacket(std::string_view line, const WritePacket& packet, unsigned address, std::size_t first)
{
    const std::size_t count = packet.buffer[3];
    Require(packet.length <= download::PacketBufferSize);
    Require(packet.length == download::PacketHeaderSize + count);
    Require(packet.wordAddress == (address + first) / 2);
    Require(packet.wordAddress < download::FirstUnsentWord);
    Require(packet.buffer[0] == download::CmdWrite);
    Require(packet.buffer[1] == (packet.wordAddress >> 8));
    Require(packet.buffer[2] == (packet.wordAddress & 0xFF));

    std::uint8_t sum = 0;
    for (std::size_t i = download::PacketHeaderSize; i < packet.length; ++i)
        sum = static_cast<std::uint8_t>(sum + packet.buffer[i]);
    Require(packet.buffer[4] == sum);

    // Each word goes high byte first; the HEX line holds it low byte first.
    const std::uint8_t* data = packet.buffer.data() + download::PacketHeaderSize;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        Require(data[i] == ByteAt(line, DataPosition + 2 * (first + i + 1)));
        Require(data[i + 1] == ByteAt(line, DataPosition + 2 * (first + i)));
    }
    for (std::size_t i = count / 2 * 2; i < download::MaxPacketData; ++i)
        Require(data[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    line = line.substr(0, line.find('\n'));  // the reader never gives a line with its break
    if (download::ClassifyLine(line) != download::LineKind::Data)
        return 0;

    const EncodedRecord record = download::EncodeWritePacket(line);
    const std::size_t count = ByteAt(line, 1);
    const unsigned address = 256u * ByteAt(line, 3) + ByteAt(line, 5);

    // The data that goes on the wire: none from word 0x2000 on; a record of up to 36
    // bytes below it whole; a longer one up to word 0x2000, where its pieces stop.
    const unsigned firstWord = address / 2;
    std::size_t sentBytes = 0;
    if (firstWord < 0x2000)
        sentBytes =
            count <= download::MaxPacketData ? count : std::min<std::size_t>(count, 2 * (0x2000 - firstWord));
    const bool shortLine = line.size() < DataPosition + 2 * sentBytes;
    Require((record.kind == download::RecordEncoding::ShortLine) == shortLine);
    if (shortLine) {
        Require(record.count == 0);
        return 0;
    }
    Require(record.count >= 1 && record.count <= download::MaxPacketsPerRecord);
    Require(count > download::MaxPacketData || record.count == 1);

    // Start addresses only grow, so the sent packets come first and account for the
    // data bytes in order; once one is unsent, every later one is too.
    std::size_t first = 0;
    bool unsentSeen = false;
    std::map<unsigned, std::uint16_t> sentWords;
    for (const WritePacket& packet : record.Packets()) {
        Require(packet.length <= download::PacketBufferSize);
        if (packet.wordAddress >= download::FirstUnsentWord) {
            Require(!packet.sent && packet.length == 0);
            unsentSeen = true;
            continue;
        }
        Require(packet.sent && !unsentSeen);
        CheckSentPacket(line, packet, address, first);
        const std::size_t taken = packet.buffer[3];
        if (count > download::MaxPacketData) {
            // Only the last piece may hold an odd number of bytes; an even start
            // address is cut at 16-byte boundaries of byte addresses.
            Require(taken >= 1 && taken <= 16);
            Require(taken % 2 == 0 || first + taken == count);
            if (address % 2 == 0)
                Require(first + taken == count || (address + first + taken) % 16 == 0);
        }
        for (std::size_t i = 0; i + 1 < taken; i += 2) {
            const std::uint8_t* bytes = packet.buffer.data() + download::PacketHeaderSize + i;
            Require(sentWords.emplace(packet.wordAddress + i / 2, bytes[0] << 8 | bytes[1]).second);
        }
        first += taken;
    }
    Require(unsentSeen ? first < count || count == 0 : first == count);
    if (address / 2 >= download::FirstUnsentWord)
        Require(first == 0);  // a record starting in the unsent region sends nothing

    // What reaches the target of a split record is what the whole record would give
    // in one packet: data bytes 2i and 2i + 1 form word address / 2 + i, below 0x2000.
    if (count > download::MaxPacketData) {
        std::map<unsigned, std::uint16_t> wholeWords;
        for (std::size_t i = 0; i < count / 2; ++i) {
            const unsigned word = address / 2 + static_cast<unsigned>(i);
            if (word < download::FirstUnsentWord)
                wholeWords[word] =
                    static_cast<std::uint16_t>(ByteAt(line, DataPosition + 2 * (2 * i + 1)) << 8 |
                                               ByteAt(line, DataPosition + 2 * (2 * i)));
        }
        Require(sentWords == wholeWords);
    }
    return 0;
}
