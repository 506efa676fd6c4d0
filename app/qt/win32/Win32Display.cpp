// The display check on Windows: Qt's Windows platform starts in every session that
// runs a program, so the application always can.
#include "app/qt/Application.h"

namespace app {

bool DisplayAvailable(int, char**)
{
    return true;
}

}  // namespace app
