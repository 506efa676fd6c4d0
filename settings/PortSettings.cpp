// Reading the saved port and the port map through the settings file's own reader, in
// one pass over the file's bytes for each section.
#include "settings/PortSettings.h"

#include "serial/TextCase.h"
#include "settings/SettingsLocation.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace settings {
namespace {

// The [Ports] entries as PortMap::Assign, called once per entry, would leave them: each
// name once, as first written, with its last device. Names are told apart by a hash of
// their folded case, so a long section costs one step per line.
void AssignPorts(std::string_view contents, serial::PortMap& ports)
{
    struct Kept {
        std::string_view name;
        std::string_view device;
    };
    std::vector<Kept> kept;
    std::unordered_map<std::string, std::size_t> byFoldedName;
    std::string folded;
    ForEachEntry(contents, "Ports", [&](std::string_view name, std::string_view device) {
        folded.assign(name);
        for (char& c : folded)
            c = serial::FoldCase(c);
        if (const auto found = byFoldedName.find(folded); found != byFoldedName.end()) {
            kept[found->second].device = device;
        } else if (kept.size() < MaxPortNames) {
            byFoldedName.emplace(folded, kept.size());
            kept.push_back({name, device});
        }
        return true;
    });
    for (const Kept& entry : kept)
        ports.Assign(entry.name, entry.device);
}

}  // namespace

PortSettings ReadPortSettings(const TIniFile& file)
{
    PortSettings settings;
    const FileContents contents = ReadFileContents(file.FileName());
    settings.file = contents.state;
    if (contents.state != FileState::Read)
        return settings;
    ForEachEntry(contents.bytes, "Setup", [&](std::string_view name, std::string_view value) {
        if (!serial::SameTextIgnoringCase(name, "Port"))
            return true;
        settings.port = std::string(value);
        return false;
    });
    AssignPorts(contents.bytes, settings.ports);
    return settings;
}

std::string SettingsFileProblem(const std::string& path, FileState state)
{
    const std::string file = std::string(SettingsFileName) + " at " + path;
    switch (state) {
    case FileState::NotSmallRegular:
        return file + " is not a regular file of at most 1 MiB: the defaults hold";
    case FileState::Unreadable: return file + " cannot be read: the defaults hold";
    case FileState::Read:
    case FileState::Missing: break;
    }
    return {};
}

}  // namespace settings
