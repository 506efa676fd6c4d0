// COMn names to Linux device paths, through the [Ports] entries or the ttyS default.
#include "serial/PortNames.h"

#include "serial/TextCase.h"

#include <algorithm>

namespace serial {
namespace {

// 1..6 for the selector's "COM1".."COM6", in any case as Windows takes them, else 0.
int SelectorPortNumber(std::string_view name)
{
    if (name.size() == 4 && SameTextIgnoringCase(name.substr(0, 3), "COM") && name[3] >= '1' &&
        name[3] <= '6')
        return name[3] - '0';
    return 0;
}

}  // namespace

void PortMap::Assign(std::string_view comName, std::string_view devicePath)
{
    for (Entry& entry : entries_) {
        if (SameTextIgnoringCase(entry.name, comName)) {
            entry.device = devicePath;
            return;
        }
    }
    entries_.push_back(Entry{std::string(comName), std::string(devicePath)});
}

const PortMap::Entry* PortMap::Find(std::string_view name) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return SameTextIgnoringCase(entry.name, name);
    });
    return found == entries_.end() ? nullptr : &*found;
}

std::string PortMap::DevicePath(std::string_view name) const
{
    if (const Entry* found = Find(name); found && !name.empty())
        return found->device;
    if (int number = SelectorPortNumber(name))
        return "/dev/ttyS" + std::to_string(number - 1);
    return std::string(name);
}

}  // namespace serial
