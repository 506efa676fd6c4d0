// The hexgen program: writes a sample program image as Intel HEX, for the demo,
// the tests and the benchmarks.
#include "tools/hexgen/SampleImage.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr const char* Help = R"(Usage: hexgen [options]
Writes a sample PIC program image as Intel HEX: an extended linear address
record, program data records from address 0 (14-bit words, a fixed pattern),
a configuration word at byte address 0x400E, EEPROM data at 0x4200, an end record.
  --records N        number of program data records (default 300)
  --record-bytes N   data bytes per record, even, 2 to 16 (default 16)
  --odd              make every fifth record one byte short (an odd count)
  --output FILE      write to FILE instead of standard output
Exit codes: 0 written, 2 bad command line or the file cannot be written.
)";

bool ToCount(const std::string& text, std::size_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv)
{
    hexgen::SampleShape shape;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::cout << Help;
            return 0;
        } else if (arg == "--odd") {
            shape.odd = true;
        } else if (arg == "--records" && hasValue && ToCount(argv[i + 1], shape.records)) {
            ++i;
        } else if (arg == "--record-bytes" && hasValue && ToCount(argv[i + 1], shape.recordBytes)) {
            ++i;
        } else if (arg == "--output" && hasValue) {
            output = argv[++i];
        } else {
            std::cerr << "hexgen: bad argument " << arg << "\nTry hexgen --help.\n";
            return 2;
        }
    }
    if (const std::string problem = hexgen::CheckShape(shape); !problem.empty()) {
        std::cerr << "hexgen: " << problem << "\n";
        return 2;
    }
    const std::string text = hexgen::MakeSampleHex(shape);
    if (output.empty()) {
        std::cout << text;
        return std::cout.flush() ? 0 : 2;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        std::cerr << "hexgen: cannot write " << output << "\n";
        return 2;
    }
    return 0;
}
