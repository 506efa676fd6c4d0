// Fuzzes the settings file contents: any bytes parse, and writing the port back
// changes only its own line, keeps a leading byte order mark and reads back as written.
#include "settings/IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using settings::IniEntry;

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The file's lines, each with its break: CR LF, LF or a lone CR.
std::vector<std::string_view> LinesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos)
            end = text.size();
        else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            end += 2;
        else
            end += 1;
        lines.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return lines;
}

bool HasBreak(std::string_view line)
{
    return !line.empty() && (line.back() == '\n' || line.back() == '\r');
}

// A key line named Port: not a comment, the name before the first '=' trimmed.
bool IsPortLine(std::string_view line)
{
    const std::string_view text = Trim(line.substr(0, line.find_first_of("\r\n")));
    if (text.empty() || text.front() == ';')
        return false;
    const std::size_t equals = text.find('=');
    return equals != std::string_view::npos && SameText(Trim(text.substr(0, equals)), "Port");
}

// A port name as the selector gives it: one line, no blanks around it, not quoted.
std::string PortName(std::string raw)
{
    std::erase_if(raw, [](char c) { return c == '\r' || c == '\n'; });
    std::string name(Trim(raw));
    while (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = std::string(Trim(std::string_view(name).substr(0, name.size() - 1)));
    return name.empty() ? "COM1" : name;
}

// The only lines that differ are the Port line (replaced or added), a "[Setup]"
// header added before it, and a break added to a last line that had none.
void CheckOnlyPortLineChanged(std::string_view before, std::string_view after, std::string_view entryLine)
{
    const auto old = LinesOf(before);
    const auto now = LinesOf(after);
    std::size_t prefix = 0;
    while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
           old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    std::vector<std::string_view> removed(old.begin() + prefix, old.end() - suffix);
    std::vector<std::string_view> added(now.begin() + prefix, now.end() - suffix);
    if (removed.empty() && added.empty())
        return;  // the Port line already held this value
    Require(!added.empty() && added.back() == entryLine);
    added.pop_back();
    if (removed.size() == 1 && added.empty()) {
        Require(IsPortLine(removed[0]));
        return;
    }
    if (removed.size() == 1) {
        // The file's last line had no break: it gets one, then the new lines follow.
        Require(suffix == 0 && !HasBreak(removed[0]) && !added.empty() &&
                added.front() == std::string(removed[0]) + "\r\n");
        added.erase(added.begin());
        removed.clear();
    }
    Require(removed.empty());
    if (!added.empty() && added.back() == "[Setup]\r\n")
        added.pop_back();
    Require(added.empty());
}

std::vector<IniEntry> WithPort(std::vector<IniEntry> entries, const std::string& port)
{
    for (IniEntry& entry : entries) {
        if (SameText(entry.name, "Port")) {
            entry = {"Port", port};
            return entries;
        }
    }
    entries.push_back({"Port", port});
    return entries;
}

bool Same(const std::vector<IniEntry>& a, const std::vector<IniEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string port = PortName(input.ConsumeRandomLengthString(64));
    const std::string contents = input.ConsumeRemainingBytesAsString();

    const auto setup = settings::ParseSection(contents, "Setup");
    const auto ports = settings::ParseSection(contents, "Ports");

    const std::string updated = settings::WithValue(contents, "Setup", "Port", port);
    // A byte order mark stays first and belongs to no line.
    const bool marked = std::string_view(contents).starts_with(settings::ByteOrderMark);
    Require(std::string_view(updated).starts_with(settings::ByteOrderMark) == marked);
    const std::size_t skip = marked ? settings::ByteOrderMark.size() : 0;
    CheckOnlyPortLineChanged(std::string_view(contents).substr(skip), std::string_view(updated).substr(skip),
                             "Port=" + port + "\r\n");

    const auto setupAfter = settings::ParseSection(updated, "Setup");
    const auto read = std::find_if(setupAfter.begin(), setupAfter.end(),
                                   [](const IniEntry& entry) { return SameText(entry.name, "Port"); });
    Require(read != setupAfter.end() && read->value == port);
    // The other keys of the section: unchanged when the Port key was there, otherwise
    // unchanged with Port added last.
    Require(Same(setupAfter, WithPort(setup, port)));
    Require(Same(settings::ParseSection(updated, "Ports"), ports));
    return 0;
}
