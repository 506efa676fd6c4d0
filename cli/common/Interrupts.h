// The interrupt signals as a flag that the waits and the run read, so that an
// interrupt ends the run as a cancel does, with the port let go.
#pragma once

namespace cli::platform {

// From now on SIGINT, SIGTERM and SIGHUP (or the platform's equivalents) only set a
// flag that Interrupted() reads; a closed output pipe does not end the program, nor
// does a file size limit (the write that passes it fails instead).
void CatchInterrupts();
bool Interrupted();

}  // namespace cli::platform
