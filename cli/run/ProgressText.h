// The text of one progress line: percent of lines read, records sent, elapsed
// time and bytes per second.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace cli {

struct ProgressFigures {
    int percent = 0;
    std::size_t records = 0;
    std::chrono::duration<double> elapsed{0};  // since the run began
    double bytesPerSecond = 0;                 // record bytes over the writing so far
};

// "Progress  42 %, 63 records, 12.3 s, 1850 bytes/s"
std::string ProgressText(const ProgressFigures& figures);

}  // namespace cli
