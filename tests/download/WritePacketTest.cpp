// The write packet encoding of data record lines, and the pair conversion, as tables.
// Packets are written out as text so a failure shows the whole packet.
#include "download/WritePacket.h"

#include "Fakes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace download {
namespace {

using testing::Hex;

// One row of the pair table: the two characters handed to PairValue and the byte it must give,
// with name used as the test's suffix.
struct PairCase {
    const char* name;
    char high;
    char low;
    std::uint8_t value;
};

// Lets gtest print only the row's name when it reports a parameter, instead of dumping the
// struct's raw bytes.
void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

class PairConversion : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairConversion, GivesTheTablesByte)
{
    // The rows show how non-hex characters count. A bad first character gives 0x00 for the whole
    // pair. A bad or NUL second character leaves the first digit alone as the value, so '1','G'
    // gives 0x01 and not 0x10.
    EXPECT_EQ(PairValue(GetParam().high, GetParam().low), GetParam().value);
}

// The name generator turns each row's name into the test name, so names must stay unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PairConversion,
    ::testing::Values(PairCase{"TwoDigits", '3', 'F', 0x3F}, PairCase{"LowerCase", 'a', 'b', 0xAB},
                      PairCase{"MixedCase", 'f', 'F', 0xFF}, PairCase{"LetterFirstNotDigit", 'G', '1', 0x00},
                      PairCase{"DigitThenNonDigit", '1', 'G', 0x01},
                      PairCase{"DigitThenNul", '1', '\0', 0x01}, PairCase{"NulFirst", '\0', '1', 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected: one text per packet ("not sent" for one that stays off the wire), or
// the single text "short" for a line too short for its byte count.
struct EncodeCase {
    const char* name;
    std::string line;
    std::vector<std::string> packets;
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Turns a record into comparable text. A short line yields just "short", whatever packets it
// holds. Otherwise each packet, in the record's order, becomes its bytes as hex, or "not sent"
// when it stays off the wire.
std::vector<std::string> Describe(const EncodedRecord& record)
{
    if (record.kind == RecordEncoding::ShortLine)
        return {"short"};
    std::vector<std::string> out;
    for (const WritePacket& packet : record.Packets())
        out.push_back(packet.sent ? Hex(packet.Bytes()) : "not sent");
    return out;
}

class Encoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, GivesThePackets)
{
    EXPECT_EQ(Describe(EncodeWritePacket(GetParam().line)), GetParam().packets);
}

// A 16-byte record at byte address 0x0120. Several rows below are edits of it that must still give
// ExamplePacket.
const std::string Example = ":1001200025309C004112D81B072A6E08B33F1001EE";
const std::string ExamplePacket = "E3 00 90 10 E1 30 25 00 9C 12 41 1B D8 2A 07 08 6E 3F B3 01 10";

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps tolower defined for characters above 0x7F, where a plain
    // char may be negative.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The rows pin the encoder's rules. The checksum field is never read, and an odd address gives the
// packet of the even one below. A 40-byte record is cut on 16-byte address boundaries, while 36
// bytes go whole. Each piece is judged on its own start for being sent, and a line counts as short
// only when a sent piece lacks characters. DigitThenNulPair builds its line with an explicit
// length of 15 so the embedded NUL stays in; built from the literal alone, the string would end
// there.
INSTANTIATE_TEST_SUITE_P(
    Records, Encoding,
    ::testing::Values(
        EncodeCase{"SixteenByteExample", Example, {ExamplePacket}},
        EncodeCase{"LowerCaseDigits", Lower(Example), {ExamplePacket}},
        EncodeCase{
            "ChecksumFieldPlaysNoPart", ":1001200025309C004112D81B072A6E08B33F100100", {ExamplePacket}},
        EncodeCase{
            "OddAddressGivesWordBelow", ":1001210025309C004112D81B072A6E08B33F1001ED", {ExamplePacket}},
        EncodeCase{"ConfigWord400ENotSent", ":02400E00313F40", {"not sent"}},
        EncodeCase{"LastWord3FFESent", ":023FFE00FF3F83", {"E3 1F FF 02 3E 3F FF"}},
        EncodeCase{"Word2000NotSent", ":024000000102BB", {"not sent"}},
        EncodeCase{"Word2100NotSent", ":024200000102B9", {"not sent"}},
        EncodeCase{"Word7FFFNotSent", ":02FFFE000102FE", {"not sent"}},
        EncodeCase{"ReachingPast2000SentWhole",
                   ":103FF800A0A1A2A3A4A5A6A7A8A9AAABACADAEAF41",
                   {"E3 1F FC 10 78 A1 A0 A3 A2 A5 A4 A7 A6 A9 A8 AB AA AD AC AF AE"}},
        EncodeCase{"ByteCountZero", ":00012000DF", {"E3 00 90 00 00"}},
        EncodeCase{"NonDigitPairs", ":02000000G11G00", {"E3 00 00 02 01 01 00"}},
        EncodeCase{"DigitThenNulPair",
                   std::string(":020000001\0"
                               "2200",
                               15),
                   {"E3 00 00 02 23 22 01"}},
        EncodeCase{
            "ThirtySixBytesSentWhole",
            ":24010000404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F6061626365",
            {"E3 00 80 24 76 41 40 43 42 45 44 47 46 49 48 4B 4A 4D 4C 4F 4E 51 50 53 52 55 54 57 56 59 58 "
             "5B 5A 5D 5C 5F 5E 61 60 63 62"}},
        EncodeCase{
            "FortyBytesSplitAtSixteenByteBoundaries",
            ":28000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627CC",
            {"E3 00 00 10 78 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 0F 0E",
             "E3 00 08 10 78 11 10 13 12 15 14 17 16 19 18 1B 1A 1D 1C 1F 1E",
             "E3 00 10 08 1C 21 20 23 22 25 24 27 26"}},
        EncodeCase{
            "FortyBytesSplitFromUnalignedStart",
            ":28000800000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627C4",
            {"E3 00 04 08 1C 01 00 03 02 05 04 07 06",
             "E3 00 08 10 F8 09 08 0B 0A 0D 0C 0F 0E 11 10 13 12 15 14 17 16",
             "E3 00 10 10 F8 19 18 1B 1A 1D 1C 1F 1E 21 20 23 22 25 24 27 26"}},
        EncodeCase{
            "FortyBytesAtOddAddressCutOnEvenBytes",
            ":28012100000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627AA",
            {"E3 00 90 10 78 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 0F 0E",
             "E3 00 98 10 78 11 10 13 12 15 14 17 16 19 18 1B 1A 1D 1C 1F 1E",
             "E3 00 A0 08 1C 21 20 23 22 25 24 27 26"}},
        EncodeCase{"OddLengthAtOddAddressLoneByteLast",
                   ":25012300000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242500",
                   {"E3 00 91 0E 5B 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C",
                    "E3 00 98 10 58 0F 0E 11 10 13 12 15 14 17 16 19 18 1B 1A 1D 1C",
                    "E3 00 A0 07 C3 1F 1E 21 20 23 22 00"}},
        EncodeCase{
            "SplitPacketsTestedOnTheirOwnStart",
            ":283FF000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242526279D",
            {"E3 1F F8 10 78 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 0F 0E", "not sent", "not sent"}},
        EncodeCase{
            "SplitNeverWrapsPastFFFF",
            ":28FFF000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627AD",
            {"not sent", "not sent", "not sent"}},
        EncodeCase{"OddCountPadsWithZero", ":03012000AABBCCAB", {"E3 00 90 03 65 BB AA 00"}},
        EncodeCase{"MissingChecksumIsEnough", ":020120002530", {"E3 00 90 02 55 30 25"}},
        EncodeCase{"ShortLine", ":10012000253", {"short"}},
        EncodeCase{"OddCountMissingLastDataCharacter", ":03012000AABBC", {"short"}},
        EncodeCase{"ShortLineAboveLastWordNotSent", ":02400E00313", {"not sent"}},
        EncodeCase{"DataMissingAboveLastWordNotSent", ":02400E00", {"not sent"}},
        EncodeCase{"ShortLineJustBelowLastWord", ":023FFE00FF3", {"short"}},
        // Only the sent piece of a long record must be in the line.
        EncodeCase{
            "LongRecordShortInItsUnsentPieces",
            ":283FF000000102030405060708090A0B0C0D0E0F",
            {"E3 1F F8 10 78 01 00 03 02 05 04 07 06 09 08 0B 0A 0D 0C 0F 0E", "not sent", "not sent"}},
        EncodeCase{"LongRecordShortInItsSentPiece", ":283FF000000102030405060708090A0B0C0D0E", {"short"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encoding, OddCountPadIsZeroAfterAFullPacket)
{
    // A full 36-byte packet first, so a buffer reused between encodings would show.
    EncodeWritePacket(":24010000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00");
    const EncodedRecord odd = EncodeWritePacket(":03012000AABBCCAB");
    // The 3-byte record gives one packet whose expected length of 8 matches the
    // OddCountPadsWithZero row. Its last byte is the pad after the three data bytes, so buffer[7]
    // must be zero rather than the 0xFF left by the record encoded before.
    ASSERT_EQ(odd.count, 1u);
    EXPECT_EQ(odd.packets[0].length, 8u);
    EXPECT_EQ(odd.packets[0].buffer[7], 0x00);
}

}  // namespace
}  // namespace download
