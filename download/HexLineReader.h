// Reading a HEX file line by line, as bytes, in blocks: never held whole in memory.
// Errors of the file come out as RunError with the text the error box shows.
#pragma once

#include "download/HexFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace download {

// A line ends at LF or CR LF; any other CR is dropped; a line of any length is one
// line, of which only the first KeptCharacters are kept and the rest read and dropped;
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
    // The next line without its break, cut to its first KeptCharacters; call only
    // when AtEnd() is false.
    void ReadLine(std::string& line);
    // The whole length of the line last read, without its break and dropped CRs.
    std::uint64_t LineLength() const { return lineLength_; }
    // Does nothing when the file is not open.
    void Close() noexcept;
    bool IsOpen() const { return file_.IsOpen(); }
    // The open file's state now (HexFile::State).
    FileState State() const { return file_.State(); }

    static constexpr std::size_t BlockSize = 4096;
    // A record ends by character 9 + 2 x 255 + 2 = 521, its checksum: 1024 keeps any record whole.
    static constexpr std::size_t KeptCharacters = 1024;
    static_assert(KeptCharacters >= 9 + 2 * 255 + 2);

private:
    bool Fill();  // false at the physical end of the file

    std::string path_;
    HexFile file_;
    std::array<char, BlockSize> block_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t lineLength_ = 0;
    bool ended_ = false;  // the physical end or a 0x1A at a line start was reached
};

}  // namespace download
