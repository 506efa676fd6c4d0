// The command line's names for the one escaping of outside text (serial/PrintableText.h),
// which the window and the network port's messages use too.
#pragma once

#include "serial/PrintableText.h"

namespace cli {

using serial::HoldsControlCharacter;
using serial::PrintableLine;
using serial::PrintableName;
using serial::QuotedText;

}  // namespace cli
