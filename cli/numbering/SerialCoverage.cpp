// Finding the records that hold the serial words, as the download reads the file.
#include "cli/numbering/SerialCoverage.h"

#include "cli/common/PrintableText.h"
#include "download/FileCheck.h"
#include "download/HexLineReader.h"
#include "download/ImagePatch.h"
#include "download/LineKind.h"
#include "download/RunError.h"
#include "download/WritePacket.h"

#include <cstdio>
#include <map>

namespace cli {
namespace {

// What the file holds of one serial word.
// Records write whole words: a lone last byte of an odd count is not written.
struct WordHeld {
    bool written = false;
    std::uint16_t value = 0;         // as the last record that writes it leaves it
    std::uint64_t valueLine = 0;     // that record
    std::uint64_t damagedLine = 0;   // a damaged record that would write it; 0: none
    std::uint64_t loneByteLine = 0;  // a record whose unwritten last byte falls in it; 0: none
};

std::string LayoutText(const SerialLayout& layout)
{
    return SerialWordsText(layout) + " (" + std::to_string(layout.words) +
           (layout.words == 1 ? " word, " : " words, ") + std::string(SerialFormatName(layout.format)) + ")";
}

std::string WordText(std::uint32_t word)
{
    return download::WordRangeText({word, word});
}

}  // namespace

SerialCoverage CheckSerialCoverage(const std::string& path, const SerialLayout& layout)
{
    SerialCoverage coverage;
    const std::uint32_t first = layout.firstWord;
    const std::uint32_t end = first + static_cast<std::uint32_t>(layout.words);
    std::map<std::uint32_t, WordHeld> held;
    for (std::uint32_t word = first; word < end; ++word)
        held[word] = {};
    try {
        download::HexLineReader reader(path);
        reader.Open();
        std::string line;
        for (std::uint64_t number = 1; !reader.AtEnd(); ++number) {
            reader.ReadLine(line);
            const download::LineKind kind = download::ClassifyLine(line);
            if (kind == download::LineKind::Bad || kind == download::LineKind::End)
                break;
            if (kind != download::LineKind::Data)
                continue;
            SerialRecord record{.line = number, .firstWord = end, .lastWord = 0};
            if (const std::optional<download::SoundRecord> sound = download::ReadSoundRecord(line)) {
                for (std::size_t j = 0; j < sound->WrittenBytes(); ++j) {
                    const download::LandedByte landed = download::LandingOf(sound->byteAddress, j);
                    if (landed.word < first || landed.word >= end)
                        continue;
                    WordHeld& word = held[landed.word];
                    const std::uint16_t byte = sound->data[j];
                    word.value = landed.high ? static_cast<std::uint16_t>((word.value & 0x00FF) | byte << 8)
                                             : static_cast<std::uint16_t>((word.value & 0xFF00) | byte);
                    word.written = true;
                    word.valueLine = number;
                    record.firstWord = std::min(record.firstWord, landed.word);
                    record.lastWord = std::max(record.lastWord, landed.word);
                }
                if (record.firstWord < end)
                    coverage.records.push_back(record);
                if (sound->data.size() % 2 == 1) {
                    const download::LandedByte lone =
                        download::LandingOf(sound->byteAddress, sound->data.size() - 1);
                    if (lone.word >= first && lone.word < end && held[lone.word].loneByteLine == 0)
                        held[lone.word].loneByteLine = number;
                }
                continue;
            }
            // A damaged record: the words its packets would write, as the download reads it.
            const download::EncodedRecord encoded = download::EncodeWritePacket(line);
            for (const download::WritePacket& packet : encoded.Packets()) {
                const std::uint32_t words =
                    static_cast<std::uint32_t>((packet.length - download::PacketHeaderSize + 1) / 2);
                for (std::uint32_t word = packet.wordAddress; word < packet.wordAddress + words; ++word)
                    if (word >= first && word < end && held[word].damagedLine == 0)
                        held[word].damagedLine = number;
            }
        }
    } catch (const download::RunError& error) {
        coverage.readError =
            std::string(error.what()) + (error.Reason().empty() ? "" : " (" + error.Reason() + ")");
        return coverage;
    }
    for (const auto& [word, what] : held) {
        if (what.damagedLine != 0) {
            coverage.problem = "word " + WordText(word) + " is in a damaged record at line " +
                               std::to_string(what.damagedLine);
            break;
        }
        if (!what.written && what.loneByteLine != 0) {
            coverage.problem = "word " + WordText(word) + " has only its low byte in the record at line " +
                               std::to_string(what.loneByteLine) +
                               ", whose odd byte count leaves it unwritten";
            break;
        }
        if (!what.written) {
            coverage.problem = "word " + WordText(word) + " is in no data record";
            break;
        }
        // A word of the program's own, such as the instruction before a table, would
        // be overwritten on every board.
        if (!IsSerialPlaceholder(what.value, layout.format)) {
            char value[16];
            std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>(what.value));
            coverage.problem = "word " + WordText(word) + " holds " + value + ", not " +
                               PlaceholderText(layout.format) + ", in the record at line " +
                               std::to_string(what.valueLine);
            break;
        }
    }
    return coverage;
}

std::string FormatSerialCoverage(const std::string& path, const SerialLayout& layout,
                                 const SerialCoverage& coverage)
{
    const std::string name = PrintableName(path);
    if (!coverage.readError.empty())
        return name + ": error: " + coverage.readError + "\n";
    std::string text;
    for (const SerialRecord& record : coverage.records)
        text += name + ":" + std::to_string(record.line) + ": note: serial number in words " +
                download::WordRangeText({record.firstWord, record.lastWord}) + "\n";
    if (coverage.problem.empty())
        text += name + ": serial number in words " + LayoutText(layout) + ": reserved\n";
    else
        text +=
            name + ": error: serial number in words " + LayoutText(layout) + ": " + coverage.problem + "\n";
    return text;
}

std::string SerialRefusal(const std::string& path, const SerialLayout& layout, const SerialCoverage& coverage,
                          std::string_view outcome)
{
    if (!coverage.readError.empty())
        return PrintableName(path) + ": " + coverage.readError + ".";
    return PrintableName(path) + " does not reserve the serial number's words " + LayoutText(layout) + ": " +
           coverage.problem + "; " + std::string(outcome) + ".";
}

std::string FormatBoardWords(const std::string& path, std::uint64_t number, const SerialLayout& layout)
{
    const std::string name = PrintableName(path);
    const std::string fit = SerialFitProblem(number, layout);
    if (!fit.empty())
        return name + ": error: serial number " + std::to_string(number) + " " + fit + "\n";
    return name + ": board " + std::to_string(number) + " receives " + SerialWordsListing(number, layout) +
           "\n";
}

}  // namespace cli
