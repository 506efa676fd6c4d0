// The name that CreateFileA is given for a port name: the name itself, except that
// COM10 and above need the device namespace prefix \\.\ to be found at all.
#pragma once

#include <string>
#include <string_view>

namespace serial {

// "COM10" (any letter case, any number from 10) gives "\\.\COM10"; every other
// text, "COM1" to "COM9" and an empty name included, is returned unchanged.
std::string CreateFileName(std::string_view portName);

}  // namespace serial
