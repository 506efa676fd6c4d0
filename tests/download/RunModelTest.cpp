// The whole download run against a small model of it written here from the rules
// alone: a few hundred generated HEX files, each sent by the real engine over a
// recording port that answers every packet rightly, and compared byte for byte with
// what the model says must go out, whether the end command follows, and how it ends.
// The model calls nothing of the product: its line reading, record classification,
// pair conversion, packet building and record splitting are its own.
#include "download/Engine.h"
#include "download/Messages.h"
#include "tests/download/Fakes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace download {
namespace {

using test_support::TempFolder;
using testing::Bytes;
using testing::FakeHost;
using testing::Journal;
using testing::ManualClock;
using testing::RecordingPort;

// ---------------------------------------------------------------------------------
// The model.

// What a run of the model gives.
struct Expected {
    std::vector<Bytes> packets;  // every write packet, in order, as it goes on the wire
    bool endCommand = false;
    bool written = false;   // "File Written Correctly." stays; else "Write Failed."
    bool hexError = false;  // "Hex file ERROR." came before "Write Failed."
};

// The lines of the file as the run reads them: a line ends at LF or at CR LF; a CR
// that no LF follows is dropped; a last line without a break is a line, a break at
// the very end makes none; a 0x1A where a line would begin ends the file.
std::vector<std::string> ModelLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::string line;
    bool atLineStart = true;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const char c = file[i];
        if (atLineStart && c == '\x1a')
            return lines;
        atLineStart = false;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            atLineStart = true;
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!atLineStart)
        lines.push_back(line);
    return lines;
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Two characters as one byte: two digits give their value, a digit and anything else
// the first digit alone, anything else first 0. Past the line's end stands NUL.
std::uint8_t ModelPair(const std::string& line, std::size_t at)
{
    const char first = at < line.size() ? line[at] : '\0';
    const char second = at + 1 < line.size() ? line[at + 1] : '\0';
    const int high = DigitValue(first);
    const int low = DigitValue(second);
    if (high < 0)
        return 0;
    if (low < 0)
        return static_cast<std::uint8_t>(high);
    return static_cast<std::uint8_t>(16 * high + low);
}

constexpr std::uint32_t FirstWordNotSent = 0x2000;
constexpr std::size_t LargestWholeRecord = 36;  // data bytes one packet carries
constexpr std::uint32_t WordsPerBlock = 8;      // a longer record is cut at every 8th word

struct ModelRecord {
    bool shortLine = false;      // the line ends inside data a sent packet needs
    std::vector<Bytes> packets;  // those that are sent, in order
};

// How often the generated files met each shape the rules single out, so that the
// comparison is known to have covered them.
struct Shapes {
    int split = 0;  // records over 36 bytes
    int splitAtOddAddress = 0;
    int loneBytePacket = 0;  // a lone byte in a packet of its own
    int partlySent = 0;      // a record with packets on both sides of word 0x2000
    int notSent = 0;
    int oddCount = 0;
    int shortLine = 0;
    int hexError = 0;
    int noEndRecord = 0;
    int crAlone = 0;
    int endOfFileMark = 0;
};
Shapes shapes;

// One packet: the command, the word address high byte first, the byte count, the plain
// sum of the data bytes, then the words high byte first; a lone byte at the end of an
// odd count is carried as 0x00.
Bytes ModelPacket(std::uint32_t word, const std::vector<std::uint16_t>& words, bool loneByte)
{
    Bytes packet{0xE3, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF),
                 static_cast<std::uint8_t>(2 * words.size() + (loneByte ? 1 : 0)), 0};
    std::uint8_t sum = 0;
    for (const std::uint16_t value : words) {
        packet.push_back(static_cast<std::uint8_t>(value >> 8));
        packet.push_back(static_cast<std::uint8_t>(value & 0xFF));
        sum = static_cast<std::uint8_t>(sum + (value >> 8) + (value & 0xFF));
    }
    if (loneByte)
        packet.push_back(0x00);
    packet[4] = sum;
    return packet;
}

ModelRecord ModelEncode(const std::string& line)
{
    ModelRecord record;
    const std::size_t count = ModelPair(line, 1);
    const std::uint32_t byteAddress = 256u * ModelPair(line, 3) + ModelPair(line, 5);
    const std::uint32_t first = byteAddress / 2;
    const std::size_t wordCount = count / 2;
    const bool lone = count % 2 != 0;
    // Word i is the record's data bytes 2i (low) and 2i + 1 (high), whatever the address.
    const auto word = [&](std::size_t i) {
        return static_cast<std::uint16_t>(ModelPair(line, 11 + 4 * i) << 8 | ModelPair(line, 9 + 4 * i));
    };
    // A data line shorter than its byte count stops the run where the bytes it lacks
    // belong to a packet that is sent, the lone byte of an odd count among them (a
    // cut copy, which would send a guess in their place); the checksum may be missing.
    const auto needs = [&](std::size_t lastByte) { return line.size() < 11 + 2 * lastByte; };

    shapes.oddCount += lone ? 1 : 0;
    if (count <= LargestWholeRecord) {
        if (first >= FirstWordNotSent) {
            ++shapes.notSent;
            return record;
        }
        if (count > 0 && needs(count - 1)) {
            record.shortLine = true;
            ++shapes.shortLine;
            return record;
        }
        std::vector<std::uint16_t> words;
        for (std::size_t i = 0; i < wordCount; ++i)
            words.push_back(word(i));
        record.packets.push_back(ModelPacket(first, words, lone));
        return record;
    }

    // Longer: one packet per block of 8 word addresses, each sent only when it starts
    // below 0x2000, so that no packet crosses a block. The lone byte of an odd count
    // is the low byte of the word after the last: it ends the packet of that word's
    // block, a packet of its own when that block holds no other word.
    struct Block {
        std::uint32_t start;
        std::vector<std::size_t> indexes;
        bool lone = false;
    };
    std::vector<Block> blocks;
    const auto blockOf = [&](std::uint32_t address) -> Block& {
        if (blocks.empty() || address % WordsPerBlock == 0)
            blocks.push_back(Block{address, {}});
        return blocks.back();
    };
    for (std::size_t i = 0; i < wordCount; ++i)
        blockOf(first + static_cast<std::uint32_t>(i)).indexes.push_back(i);
    if (lone)
        blockOf(first + static_cast<std::uint32_t>(wordCount)).lone = true;
    std::optional<std::size_t> lastNeeded;  // the last data byte of the packets sent
    for (const Block& block : blocks)
        if (block.start < FirstWordNotSent)
            lastNeeded = block.lone ? count - 1 : 2 * block.indexes.back() + 1;
    ++shapes.split;
    shapes.splitAtOddAddress += byteAddress % 2;
    if (lastNeeded && needs(*lastNeeded)) {
        record.shortLine = true;
        ++shapes.shortLine;
        return record;
    }
    shapes.loneBytePacket += !blocks.empty() && blocks.back().indexes.empty() ? 1 : 0;
    shapes.partlySent +=
        blocks.front().start < FirstWordNotSent && blocks.back().start >= FirstWordNotSent ? 1 : 0;
    for (const Block& block : blocks) {
        if (block.start >= FirstWordNotSent)
            continue;
        std::vector<std::uint16_t> words;
        for (const std::size_t i : block.indexes)
            words.push_back(word(i));
        record.packets.push_back(ModelPacket(block.start, words, block.lone));
    }
    return record;
}

// The second pass and the end: a line that is empty or does not begin with ':' stops
// the run with "Hex file ERROR."; type 00 goes to the exchange; type 01 ends the pass;
// any other line, one too short for its type digits among them, is skipped.
Expected Model(const std::string& file)
{
    Expected expected;
    bool endRecord = false;
    for (const std::string& line : ModelLines(file)) {
        if (line.empty() || line[0] != ':') {
            expected.hexError = true;
            ++shapes.hexError;
            return expected;
        }
        const char high = line.size() > 7 ? line[7] : '\0';
        const char low = line.size() > 8 ? line[8] : '\0';
        if (high == '0' && low == '0') {
            const ModelRecord record = ModelEncode(line);
            if (record.shortLine) {
                expected.hexError = true;
                ++shapes.hexError;
                return expected;
            }
            expected.packets.insert(expected.packets.end(), record.packets.begin(), record.packets.end());
        } else if (high == '0' && low == '1') {
            endRecord = true;
            break;
        }
    }
    shapes.noEndRecord += endRecord ? 0 : 1;
    expected.endCommand = true;
    expected.written = true;
    return expected;
}

// ---------------------------------------------------------------------------------
// The files: records of every shape the rules speak of, and the lines that break them.

class FileMaker {
public:
    explicit FileMaker(std::uint32_t seed) : random_(seed) {}

    std::string Make()
    {
        std::string file;
        const int lines = Pick(0, 40);
        for (int i = 0; i < lines; ++i) {
            file += Line();
            file += Break(i + 1 == lines);
        }
        if (Chance(8))
            file += '\x1a';  // after the last break, or right after a last line
        return file;
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    std::string Hex(unsigned value, int digits)
    {
        static constexpr char Upper[] = "0123456789ABCDEF";
        static constexpr char Lower[] = "0123456789abcdef";
        // Chosen once, before the loop: GCC 12 with the sanitizers saw the loop's value and
        // shift as maybe uninitialized where the choice was made inside it.
        const char* const digitChars = lowerCase_ ? Lower : Upper;
        std::string text;
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            text += digitChars[(value >> shift) & 0xF];
        return text;
    }

    // A whole record with its checksum; a wrong one now and then.
    std::string Record(unsigned count, unsigned address, unsigned type)
    {
        lowerCase_ = Chance(15);
        std::string line = ":" + Hex(count, 2) + Hex(address, 4) + Hex(type, 2);
        unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned byte = static_cast<unsigned>(Pick(0, 255));
            sum += byte;
            line += Hex(byte, 2);
        }
        unsigned checksum = (0x100 - sum % 0x100) % 0x100;
        if (Chance(5))
            checksum ^= 0x5A;
        return line + Hex(checksum, 2);
    }

    unsigned Count()
    {
        const int kind = Pick(1, 100);
        if (kind <= 55)
            return static_cast<unsigned>(Pick(0, 16));
        if (kind <= 75)
            return static_cast<unsigned>(Pick(17, 36));
        return static_cast<unsigned>(Pick(37, 255));
    }

    unsigned Address()
    {
        const int kind = Pick(1, 100);
        unsigned address = 0;
        if (kind <= 60)
            address = static_cast<unsigned>(Pick(0, 0x3FFF));
        else if (kind <= 85)
            address = static_cast<unsigned>(Pick(0x3F00, 0x4100));  // at and just below word 0x2000
        else
            address = static_cast<unsigned>(Pick(0x4100, 0xFFFF));
        if (Chance(50))
            address &= ~1u;
        return address;
    }

    // Every draw in its own statement: the order in which a call's arguments are
    // evaluated is the compiler's, and each seed must give the same file in every build.
    std::string DataRecord()
    {
        const unsigned count = Count();
        const unsigned address = Address();
        return Record(count, address, 0x00);
    }

    std::string Line()
    {
        const int kind = Pick(1, 1000);
        if (kind <= 620)
            return DataRecord();
        if (kind <= 720) {
            static constexpr unsigned Types[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
            const unsigned count = static_cast<unsigned>(Pick(0, 4));
            const unsigned type = Types[Pick(0, 5)];
            return Record(count, 0, type);
        }
        if (kind <= 790) {
            // Too short for a record, or just long enough for its type digits.
            std::string line = ":";
            const int length = Pick(0, 10);
            for (int i = 0; i < length; ++i)
                line += "0123456789ABCDEFx "[Pick(0, 17)];
            return line;
        }
        if (kind <= 850) {
            // A data record cut inside its data or its checksum.
            const std::string whole = DataRecord();
            return whole.substr(0, static_cast<std::size_t>(Pick(9, static_cast<int>(whole.size()) - 1)));
        }
        if (kind <= 880) {
            // Characters that are no hex digit among the data.
            const unsigned count = static_cast<unsigned>(Pick(2, 36));
            const unsigned address = Address();
            std::string line = Record(count, address, 0x00);
            const std::size_t at = static_cast<std::size_t>(Pick(9, static_cast<int>(line.size()) - 1));
            line[at] = "Gz. "[Pick(0, 3)];
            return line;
        }
        if (kind <= 950)
            return Record(0, 0, 0x01);  // an end record, with lines after it now and then
        if (kind <= 965)
            return "";
        if (kind <= 980) {
            const std::string start = Chance(50) ? " " : "\xEF\xBB\xBF";
            return start + Record(2, 0, 0x00);
        }
        if (kind <= 990)
            return "\x1a" + Record(2, 0, 0x00);  // ends the file where it begins a line
        return "x" + Record(2, 0, 0x00);
    }

    std::string Break(bool last)
    {
        if (last && Chance(20))
            return "";
        const int kind = Pick(1, 100);
        if (kind <= 55)
            return "\r\n";
        if (kind <= 93)
            return "\n";
        return "\r";  // CR alone: the next record runs on in the same line
    }

    std::mt19937 random_;
    bool lowerCase_ = false;
};

// ---------------------------------------------------------------------------------
// The comparison.

std::string Printable(const std::string& file)
{
    std::string text;
    for (const char c : file) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            text += "\\n\n";
        else if (c == '\r')
            text += "\\r";
        else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

struct EngineRun {
    std::vector<Bytes> packets;
    bool endCommand = false;
    RunOutcome outcome = RunOutcome::NotStarted;
    std::vector<std::string> messages;
};

EngineRun RunEngine(const std::string& path)
{
    Journal journal;
    RecordingPort port{journal};
    FakeHost host{journal};
    RunFlags flags;
    ManualClock clock;
    Engine engine{host, port, flags, clock};
    EngineRun run;
    run.outcome = engine.Programing(path);
    for (const Bytes& written : port.Writes()) {
        if (written.size() == 1 && written[0] == CmdSearch)
            continue;
        if (written.size() == 1 && written[0] == CmdEnd)
            run.endCommand = true;
        else
            run.packets.push_back(written);
    }
    run.messages = host.messages;
    return run;
}

constexpr std::uint32_t Files = 400;

TEST(RunModel, EveryGeneratedFileGoesOutAsTheModelSays)
{
    TempFolder folder;
    std::uint32_t agreed = 0;
    for (std::uint32_t seed = 1; seed <= Files; ++seed) {
        const std::string file = FileMaker(seed).Make();
        shapes.crAlone +=
            file.find_first_of('\r') != std::string::npos && file.find("\r\n") != file.find_first_of('\r')
                ? 1
                : 0;
        shapes.endOfFileMark += file.find('\x1a') != std::string::npos ? 1 : 0;
        const Expected expected = Model(file);
        const EngineRun run = RunEngine(folder.Write("generated.hex", file));

        std::string disagreement;
        const std::size_t common = std::min(expected.packets.size(), run.packets.size());
        for (std::size_t i = 0; i < common && disagreement.empty(); ++i)
            if (expected.packets[i] != run.packets[i])
                disagreement = "packet " + std::to_string(i + 1) + ": the model sends\n  " +
                               testing::Hex(expected.packets[i]) + "\nthe engine sent\n  " +
                               testing::Hex(run.packets[i]);
        if (disagreement.empty() && expected.packets.size() != run.packets.size()) {
            disagreement = "the model sends " + std::to_string(expected.packets.size()) +
                           " packets, the engine sent " + std::to_string(run.packets.size()) +
                           "; their heads:\n";
            const auto heads = [](const std::vector<Bytes>& packets) {
                std::string text;
                for (const Bytes& packet : packets)
                    text += ' ' + testing::Hex(Bytes(packet.begin(), packet.begin() + 4)).substr(3);
                return text;
            };
            disagreement += "model " + heads(expected.packets) + "\nengine" + heads(run.packets);
        }
        if (disagreement.empty() && expected.endCommand != run.endCommand)
            disagreement = std::string("the model ") + (expected.endCommand ? "sends" : "does not send") +
                           " the end command";
        const std::string last = run.messages.empty() ? "" : run.messages.back();
        const std::string wanted(expected.written ? WrittenMessage.text : WriteFailedMessage.text);
        if (disagreement.empty() && last != wanted)
            disagreement = "the last message is \"" + last + "\", the model's \"" + wanted + "\"";
        const bool hexError = std::find(run.messages.begin(), run.messages.end(),
                                        std::string(HexErrorMessage.text)) != run.messages.end();
        if (disagreement.empty() && hexError != expected.hexError)
            disagreement =
                std::string("\"Hex file ERROR.\" ") + (expected.hexError ? "expected" : "not expected");
        const RunOutcome wantedOutcome = expected.written ? RunOutcome::Written : RunOutcome::BadLine;
        if (disagreement.empty() && run.outcome != wantedOutcome)
            disagreement = "the outcome differs";
        if (!disagreement.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << disagreement << "\nfile:\n" << Printable(file);
            break;
        }
        ++agreed;
    }
    EXPECT_EQ(agreed, Files);
    // Every shape came up, many times over: the files test what they are meant to.
    for (const auto& [name, count] :
         std::vector<std::pair<const char*, int>>{{"split", shapes.split},
                                                  {"split at an odd address", shapes.splitAtOddAddress},
                                                  {"lone byte alone", shapes.loneBytePacket},
                                                  {"partly sent", shapes.partlySent},
                                                  {"not sent", shapes.notSent},
                                                  {"odd count", shapes.oddCount},
                                                  {"short line", shapes.shortLine},
                                                  {"Hex file ERROR.", shapes.hexError},
                                                  {"no end record", shapes.noEndRecord},
                                                  {"CR alone", shapes.crAlone},
                                                  {"0x1A", shapes.endOfFileMark}})
        EXPECT_GE(count, 5) << name;
}

// The model itself on what the rules spell out, so that a fault of the model shows
// here rather than as a disagreement above.
TEST(RunModel, ModelGivesTheRulesOwnExamples)
{
    // The 16-byte record at byte address 0x0120 and its packet.
    EXPECT_EQ(testing::Hex(ModelEncode(":1001200025309C004112D81B072A6E08B33F1001EE").packets.at(0)),
              "E3 00 90 10 E1 30 25 00 9C 12 41 1B D8 2A 07 08 6E 3F B3 01 10");
    EXPECT_EQ(ModelEncode(":1001200025309c004112d81b072a6e08b33f1001ee").packets,
              ModelEncode(":1001200025309C004112D81B072A6E08B33F1001EE").packets);
    EXPECT_TRUE(ModelEncode(":02400E00313F40").packets.empty());
    EXPECT_EQ(testing::Hex(ModelEncode(":00012100DE").packets.at(0)), "E3 00 90 00 00");
    // Pairs with characters that are no digits.
    EXPECT_EQ(ModelPair("G1", 0), 0x00);
    EXPECT_EQ(ModelPair("1G", 0), 0x01);
    EXPECT_EQ(ModelPair("1", 0), 0x01);
    // Lines: CR alone is dropped, 0x1A at a line start ends the file, a last break makes no line.
    EXPECT_EQ(ModelLines(":a\r:b\r\n:c\n\x1a:d\n"), (std::vector<std::string>{":a:b", ":c"}));
    EXPECT_EQ(ModelLines(":a\n:b"), (std::vector<std::string>{":a", ":b"}));
    EXPECT_EQ(ModelLines(""), std::vector<std::string>{});
    // A 40-byte record at word 0x0004: words 0x0004-0x0007, then 0x0008-0x000F, then 0x0010-0x0017.
    std::string line = ":28000800";
    for (int i = 0; i < 40; ++i)
        line += "11";
    line += "00";
    const ModelRecord split = ModelEncode(line);
    ASSERT_EQ(split.packets.size(), 3U);
    EXPECT_EQ(testing::Hex(Bytes(split.packets[0].begin(), split.packets[0].begin() + 4)), "E3 00 04 08");
    EXPECT_EQ(testing::Hex(Bytes(split.packets[1].begin(), split.packets[1].begin() + 4)), "E3 00 08 10");
    EXPECT_EQ(testing::Hex(Bytes(split.packets[2].begin(), split.packets[2].begin() + 4)), "E3 00 10 10");
    // An empty file: nothing to send, the end command all the same.
    EXPECT_TRUE(Model("").endCommand);
    EXPECT_TRUE(Model("\r\n").hexError);
}

}  // namespace
}  // namespace download
