// An error that ends a download run in the middle of a step (the HEX file failed,
// the pulse timer would not start). Its text goes to the application's error box.
#pragma once

#include <stdexcept>
#include <string>

namespace download {

class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace download
