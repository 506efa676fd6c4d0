// The HEX file check: one pass with the download's line reader, line classification
// and write packet encoding; words tracked in fixed tables over every word address.
#include "download/FileCheck.h"

#include "download/HexLineReader.h"
#include "download/LineKind.h"
#include "download/Protocol.h"
#include "download/RunError.h"
#include "download/WordAreas.h"
#include "download/WritePacket.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

namespace download {
namespace {

// Every word a record can reach: its byte address is 16-bit, and the packets of a
// 255-byte record at the last one stay past 0xFFFF rather than wrap to 0.
constexpr std::uint32_t WordSpace = (0xFFFF + 255) / 2 + 1;

// Fields of a record line, positions from 0 (the start mark is position 0).
constexpr std::size_t CountPosition = 1;
constexpr std::size_t AddressPosition = 3;
constexpr std::size_t TypePosition = 7;
constexpr std::size_t DataPosition = 9;
constexpr std::size_t ExtendedAddressBytes = 2;
// A record's shortest line: mark, count, address, type and checksum.
constexpr std::size_t ShortestRecord = 11;

constexpr std::string_view StopText = "a download stops here with \"Hex file ERROR.\"";

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The byte at `at`, read as the encoding reads it: a position past the end holds NUL.
std::uint8_t PairAt(std::string_view line, std::size_t at)
{
    return PairValue(at < line.size() ? line[at] : '\0', at + 1 < line.size() ? line[at + 1] : '\0');
}

std::string Hex(std::uint32_t value, int digits = 4)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string CharacterText(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string("'") + c + "'";
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

std::string_view RecordTypeName(char high, char low)
{
    if (high != '0')
        return {};
    switch (low) {
    case '2': return "extended segment address";
    case '3': return "start segment address";
    case '4': return "extended linear address";
    case '5': return "start linear address";
    default: return {};
    }
}

// A set of word addresses over the whole word space, one bit each.
class WordSet {
public:
    WordSet() : bits_((WordSpace + 63) / 64, 0) {}
    void Add(std::uint32_t word)
    {
        if (word < WordSpace)
            bits_[word / 64] |= std::uint64_t{1} << (word % 64);
    }
    bool Has(std::uint32_t word) const { return word < WordSpace && ((bits_[word / 64] >> (word % 64)) & 1); }

private:
    std::vector<std::uint64_t> bits_;
};

class Checker {
public:
    explicit Checker(CheckResult& result) : r_(result), owner_(WordSpace, 0) {}

    // A line as the reader keeps it, every character a record uses, and the line's
    // whole length, which the checks of a line's length and their texts use.
    void Line(std::string_view line, std::uint64_t length)
    {
        ++r_.lines;
        if (stopped_) {
            if (!ended_ && ClassifyLine(line) == LineKind::Data)
                CountPackets(line);
            ended_ = ended_ || ClassifyLine(line) == LineKind::End;
            return;
        }
        const LineKind kind = ClassifyLine(line);
        if (ended_) {
            ++afterEnd_;
            if (kind == LineKind::Data)
                ++afterEndData_;
            return;
        }
        switch (kind) {
        case LineKind::Bad: Stop(line.empty() ? "empty line" : "the line does not begin with ':'"); break;
        case LineKind::Data: Data(line, length); break;
        case LineKind::End:
            r_.endLine = r_.lines;
            ended_ = true;
            break;
        case LineKind::Other: Other(line, length); break;
        }
    }

    // read: the whole file was read; a file that failed in the middle has no end to judge.
    void Finish(bool read)
    {
        if (afterEnd_ > 0) {
            std::string text = std::to_string(afterEnd_) + (afterEnd_ == 1 ? " line" : " lines") +
                               " after the end record at line " + std::to_string(r_.endLine) +
                               (afterEnd_ == 1 ? " is" : " are") + " never read";
            if (afterEndData_ > 0)
                text +=
                    ", " + std::to_string(afterEndData_) + " of them data records: their words are not sent";
            Add(FindingKind::AfterEnd, afterEndData_ > 0 ? Severity::Warning : Severity::Note, r_.endLine + 1,
                std::move(text));
        }
        if (read && !stopped_ && !ended_)
            Add(FindingKind::NoEndRecord, Severity::Warning, r_.lines,
                "the file ends without an end record: a truncated file?");
        if (read && !stopped_ && r_.dataRecords == 0)
            Add(FindingKind::NoDataRecord, Severity::Warning, 0, "no data record: there is nothing to write");
        Ranges(sent_, false, r_.written, r_.moreWritten);
        Ranges(notSent_, true, r_.notSent, r_.moreNotSent);
        for (std::uint32_t word = 0; word < WordSpace; ++word)
            r_.wordsToWrite += sent_.Has(word) ? 1 : 0;
    }

private:
    // Whether the next finding of this kind is kept: the text of one that is only
    // counted need not be made.
    bool Keeps(FindingKind kind) const { return r_.counts[static_cast<std::size_t>(kind)] < MaxShownPerKind; }

    void Add(FindingKind kind, Severity severity, std::uint64_t line, std::string text)
    {
        if (severity == Severity::Warning)
            ++r_.warnings;
        if (++r_.counts[static_cast<std::size_t>(kind)] <= MaxShownPerKind)
            r_.findings.push_back(Finding{kind, severity, line, std::move(text)});
    }
    void Add(FindingKind kind, Severity severity, std::string text)
    {
        Add(kind, severity, r_.lines, std::move(text));
    }

    void Stop(const std::string& why)
    {
        Add(FindingKind::BadLine, Severity::Error, why + ": " + std::string(StopText));
        r_.stopLine = r_.lines;
        stopped_ = true;
    }

    // A record past a bad line, counted only: one packet where it cannot be encoded.
    void CountPackets(std::string_view line)
    {
        const EncodedRecord record = EncodeWritePacket(line);
        if (record.kind == RecordEncoding::ShortLine) {
            ++r_.packetsInFile;
            ++r_.recordsInFile;
            return;
        }
        Packets(record);
    }

    void Packets(const EncodedRecord& record)
    {
        std::uint64_t sent = 0;
        for (const WritePacket& packet : record.Packets())
            sent += packet.sent ? 1 : 0;
        r_.packetsInFile += sent;
        r_.recordsInFile += sent > 0 ? 1 : 0;
    }

    void Data(std::string_view line, std::uint64_t length)
    {
        const EncodedRecord record = EncodeWritePacket(line);
        const std::size_t count = PairAt(line, CountPosition);
        if (record.kind == RecordEncoding::ShortLine) {
            ++r_.packetsInFile;
            ++r_.recordsInFile;
            Stop("data record too short for its byte count: " + std::to_string(count) + " bytes need " +
                 std::to_string(DataPosition + 2 * count) + " characters, the line has " +
                 std::to_string(length));
            return;
        }
        ++r_.dataRecords;
        Packets(record);
        const unsigned address = 256u * PairAt(line, AddressPosition) + PairAt(line, AddressPosition + 2);
        RecordText(line, length, count);
        const std::size_t wanted = ShortestRecord + 2 * count;
        // A line shorter than its count needs is a stop where its words would be sent,
        // and lacks its checksum anyway; one that is longer holds more than its count.
        if (length > wanted)
            Add(FindingKind::CountMismatch, Severity::Warning,
                "byte count " + std::to_string(count) + " needs a line of " + std::to_string(wanted) +
                    " characters, the line has " + std::to_string(length) + ": a damaged record?");
        if (address % 2 != 0)
            Add(FindingKind::OddAddress, Severity::Warning,
                "odd byte address " + Hex(address) +
                    ": a download pairs its bytes from there into words from " + Hex(address / 2) +
                    ", one byte off where the file puts them");
        if (count % 2 != 0)
            Add(FindingKind::OddCount, Severity::Warning,
                "odd byte count " + std::to_string(count) + ": its last byte (byte address " +
                    Hex(address + static_cast<unsigned>(count) - 1) + ") is not written");
        if (record.count > 1) {
            std::string starts;
            for (const WritePacket& packet : record.Packets())
                starts += (starts.empty() ? "" : ", ") + Hex(packet.wordAddress);
            Add(FindingKind::Split, Severity::Note,
                std::to_string(count) + " data bytes, over " + std::to_string(MaxPacketData) +
                    ": a download sends it as " + std::to_string(record.count) + " packets, at words " +
                    starts);
        }
        Words(record, address / 2, count / 2);
    }

    // The record's own checksum and characters, which the download never looks at.
    void RecordText(std::string_view line, std::uint64_t length, std::size_t count)
    {
        const std::size_t checksumPosition = DataPosition + 2 * count;
        const std::size_t end = std::min(line.size(), checksumPosition + 2);
        for (std::size_t at = CountPosition; at < end; ++at) {
            if (!IsHexDigit(line[at])) {
                const std::size_t pair = at - (at - CountPosition) % 2;
                Add(FindingKind::NotHexDigit, Severity::Warning,
                    CharacterText(line[at]) + " at column " + std::to_string(at + 1) +
                        " is no hex digit: a download reads that byte as " + Hex(PairAt(line, pair), 2));
                break;
            }
        }
        if (length < checksumPosition + 2) {
            Add(FindingKind::Checksum, Severity::Warning,
                "the record has no checksum: a download refuses the file; with --force it sends the record "
                "as it stands");
            return;
        }
        unsigned sum = 0;
        for (std::size_t at = CountPosition; at < checksumPosition; at += 2)
            sum += PairAt(line, at);
        const unsigned wanted = (0x100 - sum % 0x100) % 0x100;
        const unsigned given = PairAt(line, checksumPosition);
        if (given != wanted)
            Add(FindingKind::Checksum, Severity::Warning,
                "checksum " + Hex(given, 2) + " does not match the record's bytes, which need " +
                    Hex(wanted, 2) +
                    ": a download refuses the file; with --force it sends the record as it stands");
    }

    // The words the packets carry and the words the record holds: first, and one
    // more for every two data bytes.
    void Words(const EncodedRecord& record, std::uint32_t first, std::uint32_t words)
    {
        struct Interval {
            std::uint32_t first, last;
        };
        std::array<Interval, MaxPacketsPerRecord> carried{};
        std::size_t carriedCount = 0;
        for (const WritePacket& packet : record.Packets()) {
            if (!packet.sent || packet.length <= PacketHeaderSize + 1)
                continue;
            const std::uint32_t last =
                packet.wordAddress + static_cast<std::uint32_t>((packet.length - PacketHeaderSize) / 2) - 1;
            carried[carriedCount++] = {packet.wordAddress, last};
            for (std::uint32_t word = packet.wordAddress; word <= last; ++word) {
                sent_.Add(word);
                Hold(word);
            }
            if (last >= FirstUnsentWord) {
                const std::uint32_t from = std::max<std::uint32_t>(packet.wordAddress, FirstUnsentWord);
                Add(FindingKind::PastProgram, Severity::Warning,
                    "the packet at word " + Hex(packet.wordAddress) + " carries words " +
                        WordRangeText({from, last}) + " beyond program memory: a bootloader may refuse it");
            }
        }
        const auto isCarried = [&](std::uint32_t word) {
            return std::any_of(carried.begin(), carried.begin() + static_cast<std::ptrdiff_t>(carriedCount),
                               [word](const Interval& i) { return word >= i.first && word <= i.last; });
        };
        std::optional<WordRange> left;
        std::string areas;
        WordArea lastArea = WordArea::Program;
        for (std::uint32_t word = first; word < first + words; ++word) {
            Hold(word);
            if (isCarried(word))
                continue;
            notSent_.Add(word);
            if (!left)
                left = WordRange{word, word};
            left->last = word;
            const WordArea area = AreaOf(word);
            if (areas.empty() || area != lastArea)
                areas += (areas.empty() ? "" : ", ") + std::string(AreaName(area));
            lastArea = area;
        }
        if (left) {
            const bool one = left->first == left->last;
            Add(FindingKind::NotSent, Severity::Note,
                Keeps(FindingKind::NotSent)
                    ? (one ? "word " : "words ") + WordRangeText(*left) + " (" + areas + ") " +
                          (one ? "is" : "are") + " not sent: program " + (one ? "it" : "them") +
                          " another way"
                    : std::string());
        }
        if (overlap_) {
            Add(FindingKind::Overlap, Severity::Warning,
                Keeps(FindingKind::Overlap)
                    ? (overlap_->first == overlap_->last ? "word " : "words ") + WordRangeText(*overlap_) +
                          " also given by line " + std::to_string(overlapLine_) +
                          ": a download writes both, this record last"
                    : std::string());
            overlap_.reset();
        }
    }

    // A word of the current record: an earlier record's word is an overlap.
    void Hold(std::uint32_t word)
    {
        if (word >= WordSpace)
            return;
        std::uint64_t& owner = owner_[word];
        if (owner == r_.lines)
            return;
        if (owner != 0) {
            if (!overlap_) {
                overlap_ = WordRange{word, word};
                overlapLine_ = owner;
            }
            overlap_->first = std::min(overlap_->first, word);
            overlap_->last = std::max(overlap_->last, word);
        }
        owner = r_.lines;
    }

    void Other(std::string_view line, std::uint64_t length)
    {
        if (length < ShortestRecord) {
            Add(FindingKind::TooShort, Severity::Warning,
                "too short to be a record: skipped; a truncated file?");
            return;
        }
        const char high = line[TypePosition];
        const char low = line[TypePosition + 1];
        const std::string_view name = RecordTypeName(high, low);
        const bool extended = high == '0' && (low == '2' || low == '4');
        if (extended && PairAt(line, CountPosition) == ExtendedAddressBytes) {
            const unsigned value = 256u * PairAt(line, DataPosition) + PairAt(line, DataPosition + 2);
            if (value != 0) {
                Add(FindingKind::ExtendedAddress, Severity::Warning,
                    std::string(name) + " " + Hex(value) +
                        " is ignored: a download sends the data records after it at their 16-bit addresses");
                return;
            }
        }
        std::string text = "record type " + std::string{high, low};
        if (!name.empty())
            text += " (" + std::string(name) + ")";
        Add(FindingKind::Skipped, Severity::Note, text + ": a download skips it");
    }

    // Contiguous ranges of a word set; not-sent ranges are also cut where the area changes.
    static void Ranges(const WordSet& set, bool byArea, std::vector<WordRange>& ranges, std::uint64_t& more)
    {
        std::optional<WordRange> open;
        const auto close = [&] {
            if (!open)
                return;
            if (ranges.size() < MaxRanges)
                ranges.push_back(*open);
            else
                ++more;
            open.reset();
        };
        for (std::uint32_t word = 0; word < WordSpace; ++word) {
            if (!set.Has(word)) {
                close();
                continue;
            }
            if (open && byArea && AreaOf(word) != AreaOf(open->last))
                close();
            if (!open)
                open = WordRange{word, word};
            open->last = word;
        }
        close();
    }

    CheckResult& r_;
    std::vector<std::uint64_t> owner_;  // the line of the record that first held each word; 0: none
    WordSet sent_;
    WordSet notSent_;
    std::optional<WordRange> overlap_;  // of the current record
    std::uint64_t overlapLine_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    std::uint64_t afterEnd_ = 0;
    std::uint64_t afterEndData_ = 0;
};

}  // namespace

std::string WordRangeText(WordRange range)
{
    return range.first == range.last ? Hex(range.first) : Hex(range.first) + "-" + Hex(range.last);
}

namespace {

bool IsDamageKind(FindingKind kind)
{
    switch (kind) {
    case FindingKind::BadLine:
    case FindingKind::Checksum:
    case FindingKind::NotHexDigit:
    case FindingKind::CountMismatch:
    case FindingKind::TooShort:
    case FindingKind::NoEndRecord:
    case FindingKind::NoDataRecord:
    case FindingKind::AfterEnd: return true;
    default: return false;
    }
}

}  // namespace

bool IsDamage(const Finding& finding)
{
    return IsDamageKind(finding.kind) && finding.severity != Severity::Note;
}

std::uint64_t CheckResult::Damage() const
{
    std::uint64_t damage = 0;
    for (std::size_t kind = 0; kind < FindingKinds; ++kind)
        if (IsDamageKind(static_cast<FindingKind>(kind)) &&
            static_cast<FindingKind>(kind) != FindingKind::AfterEnd)
            damage += counts[kind];
    // The one finding of lines after the end record is damage only for data records.
    for (const Finding& finding : findings)
        if (finding.kind == FindingKind::AfterEnd && IsDamage(finding))
            ++damage;
    return damage;
}

CheckVerdict CheckResult::Verdict() const
{
    // What makes a download refuse the file is as final as a line it stops at.
    if (!readError.empty() || stopLine != 0 || Damage() > 0)
        return CheckVerdict::NotSendable;
    return warnings > 0 ? CheckVerdict::SendableWithWarnings : CheckVerdict::Sendable;
}

CheckResult CheckHexFile(const std::string& path)
{
    CheckResult result;
    Checker checker(result);
    HexLineReader reader(path);
    try {
        reader.Open();
        const FileState opened = reader.State();
        std::string line;
        while (!reader.AtEnd()) {
            reader.ReadLine(line);
            checker.Line(line, reader.LineLength());
        }
        if (reader.State() == opened)
            result.state = opened;
    } catch (const RunError& error) {
        result.readError = error.what();
        if (!error.Reason().empty())
            result.readError += " (" + error.Reason() + ")";
    }
    reader.Close();
    checker.Finish(result.readError.empty());
    return result;
}

}  // namespace download
