// The system's text for the last error on Windows, as the station's log and the
// parallel run's start failure give it.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>

namespace cli::platform {

// The system's text for the last error of this thread, without the line break and
// blanks that some runtimes leave at its end.
inline std::string LastErrorText()
{
    std::string text = std::system_category().message(static_cast<int>(::GetLastError()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace cli::platform
