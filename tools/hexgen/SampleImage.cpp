// Building the sample program image: an extended linear address record, program
// records laid out back to back, the configuration word, EEPROM data, end record.
#include "tools/hexgen/SampleImage.h"

#include <cstdio>
#include <vector>

namespace hexgen {

namespace {

constexpr std::size_t MaxRecordBytes = 16;
constexpr std::uint32_t ProgramBytes = 0x4000;
constexpr std::uint16_t ConfigWord = 0x3F72;
constexpr std::uint8_t EepromData[] = {0x51, 0x75, 0x65, 0x6E, 0x6C, 0x6F, 0x77, 0x00};

std::string Record(std::uint16_t address, std::uint8_t type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    bytes.push_back(static_cast<std::uint8_t>(-sum & 0xFF));
    std::string line = ":";
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\r\n";
}

}  // namespace

std::uint16_t SampleWord(std::size_t address)
{
    // A mix of opcodes and operands that uses all 14 bits and no more.
    return static_cast<std::uint16_t>((address * 0x0A5B + 0x2801) & 0x3FFF);
}

std::string CheckShape(const SampleShape& shape)
{
    if (shape.recordBytes < 2 || shape.recordBytes > MaxRecordBytes || shape.recordBytes % 2 != 0) {
        return "the record size must be even, from 2 to 16";
    }
    if (shape.records == 0 || shape.records * shape.recordBytes > ProgramBytes) {
        return "the records must fit below byte address 0x4000";
    }
    return {};
}

std::string MakeSampleHex(const SampleShape& shape)
{
    std::string text = Record(0, 0x04, {0x00, 0x00});
    for (std::size_t r = 0; r < shape.records; ++r) {
        const std::size_t start = r * shape.recordBytes;
        std::size_t size = shape.recordBytes;
        if (shape.odd && r % 5 == 4) {
            --size;
        }
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint16_t word = SampleWord((start + i) / 2);
            data.push_back(static_cast<std::uint8_t>((start + i) % 2 == 0 ? word & 0xFF : word >> 8));
        }
        text += Record(static_cast<std::uint16_t>(start), 0x00, data);
    }
    text +=
        Record(static_cast<std::uint16_t>(ConfigAddress), 0x00,
               {static_cast<std::uint8_t>(ConfigWord & 0xFF), static_cast<std::uint8_t>(ConfigWord >> 8)});
    text += Record(static_cast<std::uint16_t>(EepromAddress), 0x00,
                   std::vector<std::uint8_t>(std::begin(EepromData), std::end(EepromData)));
    return text + Record(0, 0x01, {});
}

}  // namespace hexgen
