// Looking at a HEX file without a port: what a download would send, what it would
// leave out and where it would stop, read with the download's own reader, line
// classification and encoding. The result is for a front end to show.
#pragma once

#include "download/HexFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace download {

enum class FindingKind {
    BadLine,          // a download stops here with "Hex file ERROR."
    Checksum,         // a data record's checksum does not match, or is missing
    NotHexDigit,      // a data record holds a character that is no hex digit
    OddAddress,       // a data record at an odd byte address
    OddCount,         // a data record with an odd byte count: its last byte is not written
    Overlap,          // a record holds words an earlier record already held
    PastProgram,      // a sent packet carries words from 0x2000 on
    ExtendedAddress,  // an extended address record that is not 0: the download ignores it
    AfterEnd,         // lines after the end record, which a download never reads
    Split,            // a data record over 36 bytes, sent in several packets
    NotSent,          // words at 0x2000 and above, which a download does not send
    Skipped,          // another record type
    CountMismatch,    // a data record whose line is longer or shorter than its byte count says
    TooShort,         // a line that begins with ':' but is too short to be a record: skipped
    NoEndRecord,      // the file ends without an end record
    NoDataRecord,     // no data record at all: nothing to write
};
inline constexpr std::size_t FindingKinds = 16;

struct Finding;
// Whether a finding makes the file look damaged (a truncated or broken copy), as
// against a property of a sound file that a download handles its own way. A bad
// line, where a download stops, is one too; lines after the end record only when
// data records are among them.
bool IsDamage(const Finding& finding);

enum class Severity {
    Note,
    Warning,
    Error
};

struct Finding {
    FindingKind kind = FindingKind::BadLine;
    Severity severity = Severity::Note;
    std::uint64_t line = 0;  // from 1
    std::string text;
};

struct WordRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// What a download would make of the file: send all of it, send it with findings
// worth a look, or refuse it or stop in it (or not read it at all).
enum class CheckVerdict {
    Sendable,
    SendableWithWarnings,
    NotSendable
};

struct CheckResult {
    std::string readError;    // the file could not be read: the error box's text, then the reason in brackets
    std::uint64_t lines = 0;  // as the download's first pass counts them
    std::uint64_t dataRecords = 0;  // data records a download would hand to the exchange
    // Write packets of every data record before the end record, also past a bad
    // line: the whole image a board should hold.
    std::uint64_t packetsInFile = 0;
    std::uint64_t recordsInFile = 0;  // the data records among them that send at least one packet
    // The file as it stood while it was read: empty when it could not be read, or
    // changed between its opening and the end of the reading.
    std::optional<FileState> state;
    std::uint64_t endLine = 0;   // the end record's line; 0: none before the end or the stop
    std::uint64_t stopLine = 0;  // the bad line a download stops at; 0: none

    std::uint64_t wordsToWrite = 0;  // distinct words in the packets that are sent
    std::vector<WordRange> written;  // their contiguous ranges, the first MaxRanges
    std::uint64_t moreWritten = 0;   // ranges beyond those
    std::vector<WordRange> notSent;  // words from 0x2000 on, cut where their area changes
    std::uint64_t moreNotSent = 0;

    std::vector<Finding> findings;                     // the first MaxShownPerKind of each kind, by line
    std::array<std::uint64_t, FindingKinds> counts{};  // every finding of each kind
    std::uint64_t warnings = 0;                        // findings of Severity::Warning, shown or not

    CheckVerdict Verdict() const;
    // Findings that make the file look damaged, every one of them, shown or not.
    std::uint64_t Damage() const;
};

inline constexpr std::size_t MaxShownPerKind = 20;
inline constexpr std::size_t MaxRanges = 20;

// Reads the file once, line by line, in memory of a fixed size whatever its length.
CheckResult CheckHexFile(const std::string& path);

// "0x0120" for one word, "0x0120-0x012F" for a range.
std::string WordRangeText(WordRange range);

}  // namespace download
