// The command/reply exchange with the bootloader: purge, write, read, judge, purge.
// Only a reply that came whole and right is a success; silence has its own message.
#include "download/Engine.h"
#include "download/Messages.h"
#include "download/Protocol.h"
#include "download/WritePacket.h"

#include <algorithm>
#include <array>

namespace download {
namespace {

constexpr std::array<std::uint8_t, 2> WriteReply{RepWrite, RepOK};
constexpr std::array<std::uint8_t, 1> EndReply{RepOK};

}  // namespace

bool Engine::Communication(std::uint8_t command, const std::string& line)
{
    if (command == CmdWrite) {
        const EncodedRecord record = EncodeWritePacket(line);
        if (record.kind == RecordEncoding::ShortLine)
            return false;
        return WriteRecord(record);
    }
    if (command == CmdEnd) {
        host_.PumpEvents();
        const std::array<std::uint8_t, 1> packet{CmdEnd};
        return Exchange(packet, EndReply);
    }
    return false;
}

bool Engine::WriteRecord(const EncodedRecord& record)
{
    // A cancel that comes while a record is sent in several packets stops it at the
    // next packet: the rest of the record is not sent. One pending before the record
    // began leaves it whole, as for the one more line a run sends after a cancel.
    const bool cancelPending = flags_.CancelRequested;
    const std::span<const WritePacket> packets = record.Packets();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const WritePacket& packet = packets[i];
        if (flags_.CancelRequested && !cancelPending)
            return false;
        host_.PumpEvents();
        if (!packet.sent) {
            host_.PacketNotSent(packet.wordAddress);
            continue;
        }
        host_.PumpEvents();
        host_.PacketSent(packet.length);
        const bool right = Exchange(packet.Bytes(), WriteReply);
        // The packets after this one that are not sent are taken without an exchange.
        const bool last = std::none_of(packets.begin() + static_cast<std::ptrdiff_t>(i) + 1, packets.end(),
                                       [](const WritePacket& later) { return later.sent; });
        // A reply that stopped short is told apart from a wrong one: its bytes may all be right.
        const bool wrongByte = !std::equal(lastReply_.begin(),
                                           lastReply_.begin() + static_cast<std::ptrdiff_t>(lastReplyLength_),
                                           WriteReply.begin());
        host_.PacketExchanged(PacketExchange{recordLine_, packet.wordAddress,
                                             packet.length - PacketHeaderSize, lastReply_, lastReplyLength_,
                                             wrongByte, right, !right && port_.DeviceGone(), last});
        if (!right)
            return false;
    }
    return true;
}

bool Engine::Exchange(std::span<const std::uint8_t> packet, std::span<const std::uint8_t> expected)
{
    std::array<std::uint8_t, WriteReply.size()> reply{};
    port_.PurgeCom();
    port_.WriteCom(packet);
    const std::size_t received = port_.ReadCom(std::span(reply).first(expected.size()));
    const bool right =
        received == expected.size() && std::equal(expected.begin(), expected.end(), reply.begin());
    lastReply_ = reply;
    lastReplyLength_ = received;
    port_.PurgeCom();
    host_.ExchangeDone(right);
    if (received == 0) {
        host_.ShowMessage(CommunicationTimeoutMessage);
        return false;
    }
    return right;
}

}  // namespace download
