// The one reset of the shared state, for a window that starts afresh as a newly
// started program would.
#include "app/form/SharedState.h"

namespace app {

void ResetSharedState()
{
    CurrentSetup = TSetup{};
    HexFileName.clear();
    AppDir.clear();
    IniFile.reset();
    FileFound = false;
    RunState = download::RunFlags{};
}

}  // namespace app
