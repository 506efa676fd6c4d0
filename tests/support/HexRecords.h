// Intel HEX records for tests, each with its checksum, and files made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

using Lines = std::vector<std::string>;

// An Intel HEX record with its checksum: the two's complement of the sum of its bytes.
inline std::string Record(unsigned address, unsigned type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes{
        static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - sum % 0x100));
    std::string text = ":";
    for (std::uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

inline std::string Data(unsigned address, std::size_t count, std::uint8_t first = 0x01)
{
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<std::uint8_t>(first + i);
    return Record(address, 0x00, data);
}

inline const std::string End = Record(0, 0x01, {});

inline std::string Join(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

inline std::string Changed(std::string line, std::size_t at, char c)
{
    line[at] = c;
    return line;
}

}  // namespace test_support
