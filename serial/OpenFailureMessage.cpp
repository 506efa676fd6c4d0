// The information window's texts for the ways opening the port can fail.
#include "serial/Port.h"

namespace serial {

std::string_view OpenFailureMessage(OpenResult result)
{
    switch (result) {
    case OpenResult::Opened: return {};
    case OpenResult::OpenFailed: return "Open port ERROR.";
    case OpenResult::ReadParametersFailed: return "Read port parameters ERROR.";
    case OpenResult::WriteParametersFailed: return "Write port parameters ERROR.";
    case OpenResult::TimeoutsFailed: return "Timeout ERROR.";
    case OpenResult::PurgeFailed: return "Clear buffers ERROR.";
    }
    return "Open port ERROR.";
}

}  // namespace serial
