// Reading and writing Loader.INI: line splitting that keeps every byte, the
// case-blind section and key match, and the replace-by-rename save.
#include "app/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace app {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kLineEnd = "\r\n";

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
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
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
        if (!name || !SameName(*name, section))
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

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

enum class ReplaceResult { Replaced, FolderRefused, Failed };

// Writes a complete new file beside the old one and renames it over, so that a
// crash or a full disk leaves the old file whole.
ReplaceResult ReplaceByRename(const std::string& target, std::string_view contents,
                              const struct stat* old)
{
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return (errno == EACCES || errno == EPERM || errno == EROFS) ? ReplaceResult::FolderRefused
                                                                     : ReplaceResult::Failed;
    bool ok = WriteAll(fd, contents);
    if (ok && old) {
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
        if (ok && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
            (void)!::fchown(fd, old->st_uid, old->st_gid);  // only root can; others keep their own
    } else if (ok) {
        ok = ::fchmod(fd, NewFileMode()) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return ReplaceResult::Failed;
    }
    const int folder = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return ReplaceResult::Replaced;
}

// For a writable file in a folder that allows no new files: the new contents go
// over the old ones, and only then is the file cut to their length.
bool RewriteInPlace(const std::string& target, std::string_view contents)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, contents) && ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

std::optional<std::string> ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(bytes).str();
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
    const std::string entryLine = std::string(key) + "=" + std::string(value) + std::string(kLineEnd);
    const auto lines = SplitLines(contents);
    const auto span = FindSection(contents, lines, section);
    std::string result;
    if (!span) {
        result.assign(contents);
        if (!result.empty() && result.back() != '\n' && result.back() != '\r')
            result += kLineEnd;
        result += "[" + std::string(section) + "]" + std::string(kLineEnd) + entryLine;
        return result;
    }
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        const auto entry = EntryOf(Content(contents, lines[i]));
        if (entry && SameName(entry->Name, key)) {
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
        result += kLineEnd;
    result += entryLine;
    result.append(contents.substr(lines[last].end));
    return result;
}

std::vector<IniEntry> TIniFile::ReadSectionValues(std::string_view section) const
{
    const auto contents = ReadWhole(path_);
    if (!contents)
        return {};
    return ParseSection(*contents, section);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    const IniWriteError failure("Unable to write to " + path_);

    // A link to the settings file is kept: the file it points to is the one replaced.
    std::string target = path_;
    if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        throw failure;
    // A file marked read-only stays unchanged, even for a user whom the system would let write it.
    if (exists && (!S_ISREG(old.st_mode) || (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0))
        throw failure;

    std::string contents;
    if (exists) {
        auto read = ReadWhole(target);
        if (!read)
            throw failure;
        contents = std::move(*read);
    }
    const std::string updated = WithValue(contents, section, key, value);

    switch (ReplaceByRename(target, updated, exists ? &old : nullptr)) {
    case ReplaceResult::Replaced:
        return;
    case ReplaceResult::FolderRefused:
        if (exists && ::access(target.c_str(), W_OK) == 0 && RewriteInPlace(target, updated))
            return;
        throw failure;
    case ReplaceResult::Failed:
        throw failure;
    }
}

}  // namespace app
