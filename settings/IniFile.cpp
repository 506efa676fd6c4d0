// Reading and writing Loader.INI: lines visited one at a time over the file's bytes,
// which keeps every byte and costs no memory per line, the case-blind section and key
// match, and a save that replaces the file whole.
#include "settings/IniFile.h"

#include "serial/TextCase.h"
#include "settings/SettingsLocation.h"
#include "settings/WholeFile.h"

#include <optional>
#include <utility>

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

// Where the first line begins: after a UTF-8 byte order mark, which editors on Windows
// put first and which belongs to no line.
std::size_t TextStart(std::string_view text)
{
    return text.starts_with(ByteOrderMark) ? ByteOrderMark.size() : 0;
}

// The line that begins at begin. Lines end at CR LF, LF or a lone CR; the last line may
// have no break. The lines are visited one at a time, so that reading costs no memory
// per line.
Line LineAt(std::string_view text, std::size_t begin)
{
    const std::size_t stop = text.find_first_of("\r\n", begin);
    if (stop == std::string_view::npos)
        return {begin, text.size(), text.size()};
    std::size_t end = stop + 1;
    if (text[stop] == '\r' && end < text.size() && text[end] == '\n')
        ++end;
    return {begin, stop, end};
}

std::string_view Content(std::string_view text, const Line& line)
{
    return text.substr(line.begin, line.contentEnd - line.begin);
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
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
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

// A key line of a section: name and value as views of the line; comments and other
// lines give nothing.
struct EntryView {
    std::string_view name;
    std::string_view value;
};

std::optional<EntryView> EntryOf(std::string_view content)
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
    return EntryView{name, Unquoted(Trim(text.substr(equals + 1)))};
}

// The header line of the first section named section.
std::optional<Line> FindHeader(std::string_view text, std::string_view section)
{
    for (std::size_t at = TextStart(text); at < text.size();) {
        const Line line = LineAt(text, at);
        const auto name = SectionName(Content(text, line));
        if (name && serial::SameTextIgnoringCase(*name, section))
            return line;
        at = line.end;
    }
    return std::nullopt;
}

}  // namespace

void ForEachEntry(std::string_view contents, std::string_view section,
                  const std::function<bool(std::string_view name, std::string_view value)>& visit)
{
    const auto header = FindHeader(contents, section);
    if (!header)
        return;
    for (std::size_t at = header->end; at < contents.size();) {
        const Line line = LineAt(contents, at);
        const std::string_view content = Content(contents, line);
        if (SectionName(content))
            return;
        if (const auto entry = EntryOf(content); entry && !visit(entry->name, entry->value))
            return;
        at = line.end;
    }
}

std::vector<IniEntry> ParseSection(std::string_view contents, std::string_view section)
{
    std::vector<IniEntry> entries;
    ForEachEntry(contents, section, [&](std::string_view name, std::string_view value) {
        entries.push_back(IniEntry{std::string(name), std::string(value)});
        return true;
    });
    return entries;
}

std::string WithValue(std::string_view contents, std::string_view section, std::string_view key,
                      std::string_view value)
{
    const std::string entryLine = std::string(key) + "=" + std::string(value) + std::string(LineEnd);
    std::string result;
    result.reserve(contents.size() + entryLine.size() + section.size() + 2 * LineEnd.size() + 2);
    const auto header = FindHeader(contents, section);
    if (!header) {
        // A new section at the end; a byte order mark stays first, alone on no line.
        result.assign(contents);
        if (result.size() > TextStart(contents) && result.back() != '\n' && result.back() != '\r')
            result += LineEnd;
        result += "[";
        result += section;
        result += "]";
        result += LineEnd;
        result += entryLine;
        return result;
    }
    // A new key goes after the section's last line that is not blank.
    Line last = *header;
    for (std::size_t at = header->end; at < contents.size();) {
        const Line line = LineAt(contents, at);
        const std::string_view content = Content(contents, line);
        if (SectionName(content))
            break;
        const auto entry = EntryOf(content);
        if (entry && serial::SameTextIgnoringCase(entry->name, key)) {
            result.assign(contents.substr(0, line.begin));
            result += entryLine;
            result.append(contents.substr(line.end));
            return result;
        }
        if (!Trim(content).empty())
            last = line;
        at = line.end;
    }
    result.assign(contents.substr(0, last.end));
    if (!last.HasBreak())
        result += LineEnd;
    result += entryLine;
    result.append(contents.substr(last.end));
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
