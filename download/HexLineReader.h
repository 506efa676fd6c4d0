// Reading a HEX file line by line, as bytes, in blocks: never held whole in memory.
// Errors of the file come out as RunError with the text the error box shows.
#pragma once

#include "download/HexFile.h"

#include <array>
#include <cstddef>
#include <string>

namespace download {

// A line ends at LF or CR LF; any other CR is dropped; a line has no length limit;
// a last line without a break is a line, a break at the very end adds none; a 0x1A
// where a line would begin ends the file. A 0x1A inside a line is an ordinary byte.
class HexLineReader {
public:
    explicit HexLineReader(std::string path);
    ~HexLineReader();
    HexLineReader(const HexLineReader&) = delete;
    HexLineReader& operator=(const HexLineReader&) = delete;

    // Opens the file at its start, read only, closing it first if it is open.
    void Open();
    // True when no line is left; reads ahead one block when it must. A read that
    // fails closes the file before its RunError leaves.
    bool AtEnd();
    // The next line without its break; call only when AtEnd() is false.
    void ReadLine(std::string& line);
    // Does nothing when the file is not open.
    void Close() noexcept;
    bool IsOpen() const { return file_.IsOpen(); }

    static constexpr std::size_t BlockSize = 4096;

private:
    bool Fill();  // false at the physical end of the file

    std::string path_;
    HexFile file_;
    std::array<char, BlockSize> block_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;  // the physical end or a 0x1A at a line start was reached
};

}  // namespace download
