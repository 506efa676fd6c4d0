// SHA-256 of the HEX file a station programs, so that one batch of boards never
// mixes two images: the digest taken at the start is compared before each board.
#pragma once

#include "download/HexFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

class Sha256 {
public:
    Sha256();
    void Update(std::string_view bytes);
    // The digest as 64 lower-case hex digits; the object takes no more bytes after.
    std::string HexDigest();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes taken in all
};

// The digest of the file at `path`, read in blocks as a download reads it (never
// blocking on a FIFO); empty, with the reason in `problem`, when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path, std::string& problem);
// The same of a file just opened, read to its end.
std::optional<std::string> Sha256OfOpenFile(download::HexFile& file, std::string& problem);

}  // namespace cli
