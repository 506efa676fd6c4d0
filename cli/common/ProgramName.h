// The name the command line was started by, for its help, its errors, its version
// and its trace headers: quenlow-downloader-cli when installed, downloader-cli in a build.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Takes the last part of argv[0] (after its last '/' or backslash, less a Windows
// ".exe"); an empty one leaves the build's name, downloader-cli.
void SetProgramName(std::string_view argv0);
const std::string& ProgramName();
// "NAME: ", the start of the program's own lines.
std::string ProgramPrefix();

}  // namespace cli
