// Turning one Intel HEX data record line into the write packets the bootloader takes:
// word address, byte count, data checksum and the data words high byte first.
#pragma once

#include "download/Protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace download {

// One packet as it goes on the wire, or the decision that it does not go at all.
struct WritePacket {
    std::array<std::uint8_t, PacketBufferSize> buffer{};  // bytes the encoding leaves unfilled are 0x00
    std::size_t length = 0;                               // N + 5
    std::uint32_t wordAddress = 0;                        // byte address div 2
    bool sent = false;  // false: at word 0x2000 or above, acknowledged without an exchange

    std::span<const std::uint8_t> Bytes() const { return {buffer.data(), length}; }
};

// A record of up to 255 data bytes cut at every 8-word boundary gives at most 17 packets.
inline constexpr std::size_t MaxPacketsPerRecord = 255 / (2 * SplitWords) + 2;

enum class RecordEncoding {
    Packets,    // the packets below, each sent or not on its own start address
    ShortLine,  // the line ends before the last data character of a packet that is sent
};

struct EncodedRecord {
    RecordEncoding kind = RecordEncoding::Packets;
    std::array<WritePacket, MaxPacketsPerRecord> packets{};
    std::size_t count = 0;

    std::span<const WritePacket> Packets() const { return {packets.data(), count}; }
};

// The byte written as two characters, first the high digit: two hex digits give
// their value, a digit and a non-digit the first digit alone, a non-digit first 0.
std::uint8_t PairValue(char high, char low);

// Encodes a data record line (without its line end; the caller has tested the start
// mark and the record type). A record of at most 36 data bytes gives one packet,
// tested on its start word address; a longer one gives one packet per 8-word block
// of word addresses, each tested on its own start, whose words are those the whole
// record would give; only the last may end in a lone byte. A line that ends before
// the last data character of the packets that are sent is ShortLine and gives no
// packet; a record not sent for its address needs no data at all. Pure.
EncodedRecord EncodeWritePacket(std::string_view line);

}  // namespace download
