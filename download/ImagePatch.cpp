// Patching a board's own words into the data record lines the run sends.
#include "download/ImagePatch.h"

#include "download/HexDigits.h"
#include "download/LineKind.h"

namespace download {
namespace {

constexpr std::size_t DataPosition = 9;

std::optional<std::uint8_t> ByteAt(std::string_view line, std::size_t at)
{
    if (at + 1 >= line.size())
        return std::nullopt;
    const int high = HexDigitValue(line[at]);
    const int low = HexDigitValue(line[at + 1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(16 * high + low);
}

void PutByte(std::string& line, std::size_t at, std::uint8_t value)
{
    constexpr char Digits[] = "0123456789ABCDEF";
    line[at] = Digits[value >> 4];
    line[at + 1] = Digits[value & 0x0F];
}

}  // namespace

LandedByte LandingOf(std::uint32_t byteAddress, std::size_t dataByte)
{
    return LandedByte{.word = byteAddress / 2 + static_cast<std::uint32_t>(dataByte / 2),
                      .high = dataByte % 2 == 1};
}

std::optional<SoundRecord> ReadSoundRecord(std::string_view line)
{
    if (ClassifyLine(line) != LineKind::Data)
        return std::nullopt;
    const std::optional<std::uint8_t> count = ByteAt(line, 1);
    if (!count || line.size() != DataPosition + 2 * std::size_t{*count} + 2)
        return std::nullopt;
    std::uint8_t sum = 0;
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 1; at < line.size(); at += 2) {
        const std::optional<std::uint8_t> value = ByteAt(line, at);
        if (!value)
            return std::nullopt;
        sum = static_cast<std::uint8_t>(sum + *value);
        bytes.push_back(*value);
    }
    if (sum != 0)
        return std::nullopt;
    SoundRecord record;
    record.byteAddress = 256u * bytes[1] + bytes[2];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    return record;
}

std::string PatchedLine(std::string_view line, const ImagePatch& patch, PatchedBytes& patched)
{
    std::string result(line);
    if (patch.Empty())
        return result;
    const std::optional<SoundRecord> record = ReadSoundRecord(line);
    if (!record)
        return result;
    bool changed = false;
    for (std::size_t j = 0; j < record->WrittenBytes(); ++j) {
        const LandedByte landed = LandingOf(record->byteAddress, j);
        const auto word = patch.words.find(landed.word);
        if (word == patch.words.end())
            continue;
        const auto value = static_cast<std::uint8_t>(landed.high ? word->second >> 8 : word->second & 0xFF);
        PutByte(result, DataPosition + 2 * j, value);
        patched.insert(landed.word * 2 + (landed.high ? 1 : 0));
        changed = true;
    }
    if (changed) {
        std::uint8_t sum = 0;
        for (std::size_t at = 1; at + 2 < result.size(); at += 2)
            sum = static_cast<std::uint8_t>(sum + *ByteAt(result, at));
        PutByte(result, result.size() - 2, static_cast<std::uint8_t>(0x100 - sum));
    }
    return result;
}

bool EveryWordPatched(const ImagePatch& patch, const PatchedBytes& patched)
{
    for (const auto& [word, value] : patch.words)
        if (!patched.contains(word * 2) || !patched.contains(word * 2 + 1))
            return false;
    return true;
}

}  // namespace download
