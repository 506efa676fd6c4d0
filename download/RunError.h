// An error that ends a download run in the middle of a step (the HEX file failed,
// the pulse timer would not start). Its text goes to the application's error box.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace download {

class RunError : public std::runtime_error {
public:
    // text: what the error box shows. reason: what a front end that can say more
    // adds, such as "is not a regular file"; empty when the text says it all.
    explicit RunError(const std::string& text, std::string reason = {})
        : std::runtime_error(text), reason_(std::move(reason))
    {
    }

    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// The reason a HEX path that names no regular file (a FIFO, a device, a folder, a
// socket) is refused: opening one could block, or read without end.
inline constexpr const char* NotRegularFileReason = "is not a regular file";

}  // namespace download
