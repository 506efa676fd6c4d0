// Reading and writing Loader.INI: line splitting that keeps every byte, the
// case-blind section and key match, and a save that replaces the file whole.
#include "settings/IniFile.h"

#include "settings/SettingsLocation.h"
#include "settings/WholeFile.h"
#include "serial/TextCase.h"

#include <optional>

namespace settings {
namespace {

constexpr std::string_view Blanks = " \t";
constexpr std::string_view LineEnd = "\r\n";

// One line of the file: its text, and where its line break (if any) ends.
struct Line {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t end;
    bool HasBreak() const { return end > contentEnd; }
};

// Lines end at CR LF, LF or a lone CR; the last line may have no break.
std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t stop = text.find_first_of("\r\n", begin);
        if (stop == std::string_view::npos) {
            lines.push_back({begin, text.size(), text.size()});
            break;
        }
        std::size_t end = stop + 1;
        if (text[stop] == '\r' && end < text.size() && text[end] == '\n')
            ++end;
        lines.push_back({begin, stop, end});
        begin = end;
    }
    return lines;
}

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(Blanks);
    return text.substr(first, last - first + 1);
}

std::string_view Unquoted(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The name of a section header line, or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view content)
{
    const std::string_view text = Trim(content);
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    const std::size_t close = text.find(']');
    return Trim(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// A key line of a section: name and raw value; comments and other lines give nothing.
std::optional<IniEntry> EntryOf(std::string_view content)
{
    const std::string_view text = Trim(content);
    if (text.empty() || text.front() == ';')
        return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = Trim(text.substr(0, equals));
    if (name.empty())
        return std::nullopt;
    return IniEntry{std::string(name), std::string(Unquoted(Trim(text.substr(equals + 1))))};
}

// The lines of the first section named section: [header, end) as line indexes.
struct SectionSpan {
    std::size_t header;
    std::size_t end;
};

std::optional<SectionSpan> FindSection(std::string_view text, const std::vector<Line>& lines,
                                       std::string_view section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin));
        if (!name || !serial::SameTextIgnoringCase(*name, section))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() &&
               !SectionName(text.substr(lines[end].begin, lines[end].contentEnd - lines[end].begin)))
            ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::string_view Content(std::string_view text, const Line& line)
{
    return text.substr(line.begin, line.contentEnd - line.begin);
}

}  // namespace

std::vector<IniEntry> ParseSection(std::string_view contents, std::string_view section)
{
    std::vector<IniEntry> entries;
    const auto lines = SplitLines(contents);
    const auto span = FindSection(contents, lines, section);
    if (!span)
        return entries;
    for (std::size_t i = span->header + 1; i < span->end; ++i)
        if (auto entry = EntryOf(Content(contents, lines[i])))
            entries.push_back(std::move(*entry));
    return entries;
}

std::string WithValue(std::string_view contents, std::string_view section, std::string_view key,
                      std::string_view value)
{
    const std::string entryLine = std::string(key) + "=" + std::string(value) + std::string(LineEnd);
    const auto lines = SplitLines(contents);
    const auto span = FindSection(contents, lines, section);
    std::string result;
    if (!span) {
        result.assign(contents);
        if (!result.empty() && result.back() != '\n' && result.back() != '\r')
            result += LineEnd;
        result += "[" + std::string(section) + "]" + std::string(LineEnd) + entryLine;
        return result;
    }
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        const auto entry = EntryOf(Content(contents, lines[i]));
        if (entry && serial::SameTextIgnoringCase(entry->name, key)) {
            result.assign(contents.substr(0, lines[i].begin));
            result += entryLine;
            result.append(contents.substr(lines[i].end));
            return result;
        }
    }
    // A new key goes after the section's last line that is not blank.
    std::size_t last = span->header;
    for (std::size_t i = span->header + 1; i < span->end; ++i)
        if (!Trim(Content(contents, lines[i])).empty())
            last = i;
    result.assign(contents.substr(0, lines[last].end));
    if (!lines[last].HasBreak())
        result += LineEnd;
    result += entryLine;
    result.append(contents.substr(lines[last].end));
    return result;
}

std::vector<IniEntry> TIniFile::ReadSectionValues(std::string_view section) const
{
    const auto contents = ReadWholeFile(path_);
    if (!contents)
        return {};
    return ParseSection(*contents, section);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    if (!folderToMake_.empty() && !MakeSettingsFolder(folderToMake_))
        throw IniWriteError("Unable to write to " + path_);
    const bool saved = RewriteWholeFile(
        path_, [&](std::string_view contents) { return WithValue(contents, section, key, value); });
    if (!saved)
        throw IniWriteError("Unable to write to " + path_);
}

}  // namespace settings
