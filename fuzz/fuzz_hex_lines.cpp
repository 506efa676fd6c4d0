// Fuzzes the HEX line reader over arbitrary bytes: both passes of a run see the
// same lines, and those are the lines the file's line rules give, each cut to the
// characters a record can use, with its whole length.
#include "download/HexLineReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t EndOfFileMark = 0x1A;

// One line as the reader gives it: its first characters, and its whole length.
struct Line {
    std::string kept;
    std::uint64_t length = 0;
    bool operator==(const Line&) const = default;
};

// The lines of a file as its rules read them, taken from the whole input at once.
std::vector<Line> ExpectedLines(const std::uint8_t* data, std::size_t size)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < size && data[at] != EndOfFileMark) {
        Line line;
        while (at < size && data[at] != '\n') {
            if (data[at] != '\r') {
                if (line.kept.size() < download::HexLineReader::KeptCharacters)
                    line.kept.push_back(static_cast<char>(data[at]));
                ++line.length;
            }
            ++at;
        }
        if (at < size)
            ++at;  // the LF
        lines.push_back(std::move(line));
    }
    return lines;
}

// A file in memory that the reader opens by path, rewritten for every input.
int MemoryFile()
{
    static const int fd = ::memfd_create("fuzz-hex", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    return fd;
}

void Replace(int fd, const std::uint8_t* data, std::size_t size)
{
    if (::ftruncate(fd, 0) != 0)
        std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0)
            std::abort();
        done += static_cast<std::size_t>(written);
    }
}

void Require(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = MemoryFile();
    Replace(fd, data, size);
    download::HexLineReader reader("/proc/self/fd/" + std::to_string(fd));
    std::string line;

    // The counting pass, as the run makes it.
    std::size_t counted = 0;
    reader.Open();
    while (!reader.AtEnd()) {
        reader.ReadLine(line);
        ++counted;
    }

    // The sending pass reopens the file; it asks AtEnd more than once per line.
    std::vector<Line> sent;
    reader.Open();
    while (!reader.AtEnd() && !reader.AtEnd()) {
        reader.ReadLine(line);
        sent.push_back(Line{line, reader.LineLength()});
    }
    Require(reader.AtEnd());
    reader.Close();
    Require(!reader.IsOpen());

    Require(counted == sent.size());
    Require(sent == ExpectedLines(data, size));
    return 0;
}
