// The error box's period rule.
#include "app/form/ErrorText.h"

namespace app {

std::string WithPeriod(std::string_view text)
{
    std::string shown(text);
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) > static_cast<unsigned char>('.'))
        shown += '.';
    return shown;
}

}  // namespace app
