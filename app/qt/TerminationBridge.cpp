// Delivering a request to terminate, the same on every platform: the callback in the
// event loop, and a second request while the first is held up ends the program.
#include "app/qt/TerminationBridge.h"

#include "app/qt/ErrorBox.h"
#include "serial/PrintableText.h"

#include <cstdio>
#include <cstdlib>

namespace app {

void TTerminationBridge::Deliver()
{
    if (delivering_) {
        // The first request is still inside its handler, which only a modal box can
        // hold: whoever asks again wants the program gone, box or not.
        const std::string text = ShownErrorBoxText();
        if (!text.empty())
            std::fprintf(stderr, "%s\n", serial::PrintableLine(text).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    delivering_ = true;
    RunGuarded(onTerminate_);
    delivering_ = false;
}

}  // namespace app
