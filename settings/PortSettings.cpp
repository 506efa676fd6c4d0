// Reading the saved port and the port map through the settings file's own reader.
#include "settings/PortSettings.h"

#include "serial/TextCase.h"

namespace settings {

PortSettings ReadPortSettings(const TIniFile& file)
{
    PortSettings settings;
    for (const IniEntry& entry : file.ReadSectionValues("Setup")) {
        if (serial::SameTextIgnoringCase(entry.name, "Port")) {
            settings.port = entry.value;
            break;
        }
    }
    for (const IniEntry& entry : file.ReadSectionValues("Ports"))
        settings.ports.Assign(entry.name, entry.value);
    return settings;
}

}  // namespace settings
