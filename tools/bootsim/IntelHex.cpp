// Writing the simulated target's flash as Intel HEX and reading HEX files back,
// with every record's length, type and checksum checked.
#include "tools/bootsim/IntelHex.h"

#include <cstdio>
#include <vector>

namespace bootsim {

namespace {

constexpr std::uint8_t TypeData = 0x00;
constexpr std::uint8_t TypeEnd = 0x01;
constexpr std::uint8_t TypeSegment = 0x02;
constexpr std::uint8_t TypeStartSegment = 0x03;
constexpr std::uint8_t TypeLinear = 0x04;
constexpr std::uint8_t TypeStartLinear = 0x05;
constexpr std::size_t MaxRecordBytes = 16;
constexpr std::uint32_t ProgramByteLimit = 2 * FlashWords;  // 0x4000

std::string Record(std::uint16_t address, std::uint8_t type, const std::vector<std::uint8_t>& data)
{
    std::string line = ":";
    char pair[3];
    auto put = [&](std::uint8_t b) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    };
    std::uint8_t sum = 0;
    auto add = [&](std::uint8_t b) {
        put(b);
        sum = static_cast<std::uint8_t>(sum + b);
    };
    add(static_cast<std::uint8_t>(data.size()));
    add(static_cast<std::uint8_t>(address >> 8));
    add(static_cast<std::uint8_t>(address & 0xFF));
    add(type);
    for (std::uint8_t b : data) {
        add(b);
    }
    put(static_cast<std::uint8_t>(-sum & 0xFF));
    return line + "\r\n";
}

int Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string WriteIntelHex(const FlashImage& image)
{
    std::string text;
    std::vector<std::uint8_t> data;
    std::uint32_t recordStart = 0;
    std::uint32_t next = 0;
    auto flush = [&] {
        if (!data.empty()) {
            text += Record(static_cast<std::uint16_t>(recordStart), TypeData, data);
            data.clear();
        }
    };
    for (const auto& [word, value] : image.Words()) {
        const std::uint32_t byteAddress = 2u * word;
        if (data.empty() || byteAddress != next || data.size() + 2 > MaxRecordBytes) {
            flush();
            recordStart = byteAddress;
        }
        data.push_back(static_cast<std::uint8_t>(value & 0xFF));
        data.push_back(static_cast<std::uint8_t>(value >> 8));
        next = byteAddress + 2;
    }
    flush();
    return text + Record(0, TypeEnd, {});
}

HexContents ReadIntelHex(std::string_view text)
{
    HexContents result;
    std::uint32_t base = 0;
    std::size_t lineNumber = 0;
    bool ended = false;
    auto fail = [&](const char* what) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "line %zu: %s", lineNumber, what);
        result.error = buffer;
    };
    while (!text.empty() && !ended) {
        const std::size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] != ':') {
            fail("does not begin with ':'");
            return result;
        }
        if (line.size() < 11 || line.size() % 2 == 0) {
            fail("is too short or has an odd number of digits");
            return result;
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            const int high = Digit(line[i]);
            const int low = Digit(line[i + 1]);
            if (high < 0 || low < 0) {
                fail("holds a character that is no hex digit");
                return result;
            }
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        const std::size_t count = bytes[0];
        if (bytes.size() != count + 5) {
            fail("has a byte count that does not match its length");
            return result;
        }
        std::uint8_t sum = 0;
        for (std::uint8_t b : bytes) {
            sum = static_cast<std::uint8_t>(sum + b);
        }
        if (sum != 0) {
            fail("has a wrong record checksum");
            return result;
        }
        const std::uint16_t offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
        const std::uint8_t type = bytes[3];
        const std::uint8_t* data = bytes.data() + 4;
        switch (type) {
        case TypeData:
            for (std::size_t i = 0; i < count; ++i) {
                // Offsets wrap within the 64 KiB segment, as the format defines.
                const std::uint32_t at = base + static_cast<std::uint16_t>(offset + i);
                result.bytes[at] = data[i];
            }
            break;
        case TypeEnd: ended = true; break;
        case TypeSegment:
        case TypeLinear:
            if (count != 2) {
                fail("has an address record that is not 2 bytes long");
                return result;
            }
            base = static_cast<std::uint32_t>(data[0] << 8 | data[1]);
            base <<= type == TypeSegment ? 4 : 16;
            break;
        case TypeStartSegment:
        case TypeStartLinear: break;
        default: fail("has an unknown record type"); return result;
        }
    }
    return result;
}

std::map<std::uint16_t, std::uint16_t> ProgramWords(const HexContents& contents)
{
    std::map<std::uint16_t, std::uint16_t> words;
    for (auto it = contents.bytes.begin(); it != contents.bytes.end(); ++it) {
        const std::uint32_t at = it->first;
        if (at >= ProgramByteLimit) {
            break;
        }
        if (at % 2 != 0) {
            continue;
        }
        auto high = contents.bytes.find(at + 1);
        if (high == contents.bytes.end()) {
            continue;
        }
        words[static_cast<std::uint16_t>(at / 2)] =
            static_cast<std::uint16_t>(high->second << 8 | it->second);
    }
    return words;
}

}  // namespace bootsim
