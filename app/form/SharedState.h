// The state that start-up, the window's handlers, shutdown and the download run
// share: the settings record, the HEX file name, the settings object and the flags.
#pragma once

#include "download/RunFlags.h"
#include "settings/IniFile.h"

#include <memory>
#include <string>

namespace app {

// The settings record.
struct TSetup {
    std::string Port;  // the serial port name, normally "COM1" to "COM6"
};

inline TSetup CurrentSetup;
inline std::string HexFileName;                      // argument 1, used unchanged
inline std::string AppDir;                           // the executable's folder, ending in "/"
inline std::unique_ptr<settings::TIniFile> IniFile;  // from start-up to shutdown
inline bool FileFound = false;                       // set once, at start-up

// The run flags live in the one instance that the download engine is given.
inline download::RunFlags RunState;
inline bool& Busy = RunState.Busy;
inline bool& CancelRequested = RunState.CancelRequested;

// Back to the state of a program that has just started: empty texts, clear
// flags, no settings object.
void ResetSharedState();

}  // namespace app
