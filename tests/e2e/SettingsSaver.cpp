// A process that saves a value into a settings file again and again, alternating two
// values: the save that the durability test interrupts, and one of the saves that the
// turn-taking test runs side by side.
#include "settings/IniFile.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

// Arguments: the settings file, then the two values; optionally the number of saves and
// the key of [Setup] to save (Port when not given).
int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5 && argc != 6)
        return 2;
    settings::TIniFile settings(argv[1]);
    const std::string values[2] = {argv[2], argv[3]};
    if (argc == 4) {
        // One byte on standard output: the saves begin now.
        if (::write(STDOUT_FILENO, "s", 1) != 1)
            return 2;
        // A save that fails throws and ends the process with SIGABRT, which the test tells apart.
        for (unsigned long i = 0;; ++i)
            settings.WriteString("Setup", "Port", values[i % 2]);
    }
    // Counted: the saves begin when standard input ends, so that several savers start
    // together; exit 0 after the last, 1 at the first that fails.
    const unsigned long saves = std::strtoul(argv[4], nullptr, 10);
    const std::string key = argc == 6 ? argv[5] : "Port";
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    for (unsigned long i = 0; i < saves; ++i) {
        try {
            settings.WriteString("Setup", key, values[i % 2]);
        } catch (const settings::IniWriteError&) {
            return 1;
        }
    }
    return 0;
}
