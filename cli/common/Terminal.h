// Whether downloader-cli's standard error and standard input are a terminal: the
// progress line and the operator's prompts are for a person only.
#pragma once

namespace cli::platform {

bool StandardErrorIsTerminal();
bool StandardInputIsTerminal();

}  // namespace cli::platform
