// The information window's texts for the ways opening the port can fail.
#include "download/Messages.h"

namespace download {

Message OpenFailureMessage(serial::OpenResult result)
{
    using serial::OpenResult;
    switch (result) {
    case OpenResult::Opened: return {"", MessageKind::Status};
    case OpenResult::OpenFailed: break;
    case OpenResult::ReadParametersFailed: return {"Read port parameters ERROR.", MessageKind::Failure};
    case OpenResult::WriteParametersFailed: return {"Write port parameters ERROR.", MessageKind::Failure};
    case OpenResult::TimeoutsFailed: return {"Timeout ERROR.", MessageKind::Failure};
    case OpenResult::PurgeFailed: return {"Clear buffers ERROR.", MessageKind::Failure};
    }
    return {"Open port ERROR.", MessageKind::Failure};
}

}  // namespace download
