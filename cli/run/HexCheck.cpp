// The HEX file check as the command line prints it: a summary, each finding kept as
// "path:line: severity: text", the verdict, and the check's exit codes.
#include "cli/run/HexCheck.h"

#include "cli/common/ExitCodes.h"
#include "cli/common/PrintableText.h"
#include "download/WordAreas.h"

#include <string_view>

namespace cli {
namespace {

using download::CheckResult;
using download::Finding;
using download::FindingKind;
using download::FindingKinds;
using download::MaxShownPerKind;
using download::Severity;
using download::WordRange;

std::string_view KindLabel(FindingKind kind)
{
    switch (kind) {
    case FindingKind::BadLine: return "bad line";
    case FindingKind::Checksum: return "checksum";
    case FindingKind::NotHexDigit: return "hex digit";
    case FindingKind::OddAddress: return "odd address";
    case FindingKind::OddCount: return "odd byte count";
    case FindingKind::Overlap: return "overlap";
    case FindingKind::PastProgram: return "past program memory";
    case FindingKind::ExtendedAddress: return "extended address";
    case FindingKind::AfterEnd: return "after the end record";
    case FindingKind::Split: return "split";
    case FindingKind::NotSent: return "not sent";
    case FindingKind::Skipped: return "skipped record";
    case FindingKind::CountMismatch: return "byte count";
    case FindingKind::TooShort: return "short line";
    case FindingKind::NoEndRecord: return "end record";
    case FindingKind::NoDataRecord: return "data record";
    }
    return {};
}

std::string_view SeverityLabel(Severity severity)
{
    switch (severity) {
    case Severity::Note: return "note";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
    }
    return {};
}

// "NAME:LINE: severity: text"; a finding of the whole file has no line.
std::string FindingLine(const std::string& name, const Finding& finding, Severity severity)
{
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in one long sum.
    std::string line = name;
    if (finding.line != 0)
        line.append(":").append(std::to_string(finding.line));
    line.append(": ").append(SeverityLabel(severity)).append(": ").append(finding.text).append("\n");
    return line;
}

}  // namespace

std::string FormatDamage(const std::string& path, const CheckResult& result, bool forced)
{
    const std::string name = PrintableName(path);
    std::string out;
    std::uint64_t shown = 0;
    for (const Finding& finding : result.findings) {
        if (!download::IsDamage(finding))
            continue;
        if (shown == MaxDamageShown)
            break;
        out += FindingLine(name, finding, forced ? Severity::Warning : Severity::Error);
        ++shown;
    }
    const std::uint64_t damage = result.Damage();
    if (damage > shown)
        out += name + ": ... and " + std::to_string(damage - shown) + " more " +
               (damage - shown == 1 ? "finding" : "findings") + "\n";
    if (forced)
        out += name + ": sent as it stands (--force), as the window would send it\n";
    else
        out += name + ": refused: the file looks damaged, nothing was sent; --check FILE tells more, "
                      "--force sends it as the window would\n";
    return out;
}

int CheckExitCode(const CheckResult& result)
{
    switch (result.Verdict()) {
    case download::CheckVerdict::NotSendable: return ExitHexFile;
    case download::CheckVerdict::SendableWithWarnings: return ExitCheckWarnings;
    case download::CheckVerdict::Sendable: return ExitWritten;
    }
    return ExitHexFile;
}

int WorseCheckCode(int a, int b)
{
    const auto rank = [](int code) { return code == ExitHexFile ? 2 : code == ExitCheckWarnings ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

std::string FormatCheck(const std::string& path, const CheckResult& result, bool quiet)
{
    std::string out;
    const std::string name = PrintableName(path);
    const std::string head = name + ": ";
    const auto ranges = [](const std::vector<WordRange>& list, std::uint64_t more, bool named) {
        std::string text;
        for (const WordRange& range : list) {
            text += (text.empty() ? "" : ", ") + download::WordRangeText(range);
            if (named)
                text += " (" + std::string(download::AreaName(download::AreaOf(range.first))) + ")";
        }
        if (more > 0)
            text += " and " + std::to_string(more) + " more " + (more == 1 ? "range" : "ranges");
        return text;
    };
    if (!quiet && result.readError.empty()) {
        out +=
            head + std::to_string(result.lines) + (result.lines == 1 ? " line, " : " lines, ") +
            std::to_string(result.dataRecords) +
            (result.dataRecords == 1 ? " data record, " : " data records, ") +
            (result.endLine != 0 ? "end record at line " + std::to_string(result.endLine) : "no end record") +
            "\n";
        if (result.wordsToWrite == 0)
            out += head + "no words to write\n";
        else
            out += head + std::to_string(result.wordsToWrite) +
                   (result.wordsToWrite == 1 ? " word" : " words") +
                   " to write: " + ranges(result.written, result.moreWritten, false) + "\n";
        if (!result.notSent.empty())
            out += head + "not sent: " + ranges(result.notSent, result.moreNotSent, true) + "\n";
    }
    // What the download refuses the file for is an error here too.
    for (const Finding& finding : result.findings)
        out += FindingLine(name, finding, download::IsDamage(finding) ? Severity::Error : finding.severity);
    for (std::size_t kind = 0; kind < FindingKinds; ++kind) {
        const std::uint64_t count = result.counts[kind];
        if (count > MaxShownPerKind)
            out += head + "... and " + std::to_string(count - MaxShownPerKind) + " more " +
                   std::string(KindLabel(static_cast<FindingKind>(kind))) + " findings\n";
    }
    if (!result.readError.empty())
        out += head + "cannot be read: " + result.readError + "\n";
    else if (result.stopLine != 0)
        out += head + "not sendable: a download stops at line " + std::to_string(result.stopLine) +
               " with \"Hex file ERROR.\"\n";
    else if (result.Damage() > 0)
        out += head + "looks damaged: a download refuses it unless --force\n";
    else if (result.warnings > 0)
        out += head + "sendable, with warnings\n";
    else
        out += head + "sendable\n";
    return out;
}

}  // namespace cli
