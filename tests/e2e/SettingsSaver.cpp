// A process that saves the port into a settings file again and again, alternating
// two values, until it is killed: the save that the durability test interrupts.
#include "settings/IniFile.h"

#include <string>
#include <unistd.h>

// Arguments: the settings file, then the two port values.
int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    settings::TIniFile settings(argv[1]);
    const std::string values[2] = {argv[2], argv[3]};
    // One byte on standard output: the saves begin now.
    if (::write(STDOUT_FILENO, "s", 1) != 1)
        return 2;
    // A save that fails throws and ends the process with SIGABRT, which the test tells apart.
    for (unsigned long i = 0;; ++i)
        settings.WriteString("Setup", "Port", values[i % 2]);
}
