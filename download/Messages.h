// Every text that a download run shows in the information window, in one place, each
// with its kind, so that a front end decides what to show without reading the text.
#pragma once

#include "serial/Port.h"

#include <string_view>

namespace download {

enum class MessageKind {
    Status,   // what the run does or has done
    Failure,  // an error, a failure or a cancel: a quiet terminal still shows these
};

struct Message {
    std::string_view text;
    MessageKind kind;
};

inline constexpr Message PressResetMessage{"Press RESET on the Target PIC.", MessageKind::Status};
inline constexpr Message SearchCancelledMessage{"Search for bootloader Cancelled.", MessageKind::Failure};
inline constexpr Message SearchTimedOutMessage{"Search for bootloader Timeout ERROR.", MessageKind::Failure};
inline constexpr Message PortGoneMessage{"Search for bootloader Failed.", MessageKind::Failure};
inline constexpr Message WritingMessage{"Writing.", MessageKind::Status};
inline constexpr Message HexErrorMessage{"Hex file ERROR.", MessageKind::Failure};
inline constexpr Message CommunicationTimeoutMessage{"Communication Timeout ERROR.", MessageKind::Failure};
inline constexpr Message WrittenMessage{"File Written Correctly.", MessageKind::Status};
inline constexpr Message WriteCancelledMessage{"Write Cancelled.", MessageKind::Failure};
inline constexpr Message WriteFailedMessage{"Write Failed.", MessageKind::Failure};
// The Write command's answer when start-up found no HEX file to download.
inline constexpr Message CannotReadHexFileMessage{"Cannot Read HEX file.", MessageKind::Failure};

// The message for a way the opening of the port failed ("Open port ERROR.", ...).
Message OpenFailureMessage(serial::OpenResult result);

}  // namespace download
