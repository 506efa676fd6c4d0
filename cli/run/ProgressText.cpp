// Formatting the progress line with fixed widths, so that a line redrawn in
// place does not jitter.
#include "cli/run/ProgressText.h"

#include <cstdio>

namespace cli {

std::string ProgressText(const ProgressFigures& figures)
{
    char text[128];
    std::snprintf(text, sizeof text, "Progress %3d %%, %zu records, %.1f s, %.0f bytes/s", figures.percent,
                  figures.records, figures.elapsed.count(), figures.bytesPerSecond);
    return text;
}

}  // namespace cli
