// One simulated PIC16F877A running the project's bootloader behind pic-target: its
// port through a link, the banner its application sends, and its flash read back
// once the target has ended, against what the firmware makes of an image.
#pragma once

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pic_test {

using Words = std::map<std::uint16_t, std::uint16_t>;

inline constexpr std::uint16_t ProgramWords = 0x2000;
inline constexpr std::uint16_t BootBlock = 0x1F00;  // the bootloader's own words, from here to the end
inline constexpr std::uint16_t ResetSlot = 0x1FF9;  // where the image's words 0 to 3 go
inline constexpr std::uint16_t Erased = 0x3FFF;

struct ChipOptions {
    std::string speed = "1";  // chip time against the wall clock
    unsigned closes = 1;      // the target ends after the host has closed its port this often
    unsigned timeoutSeconds = 180;
};

class ChipTarget {
public:
    // Starts pic-target in `folder` and waits for its port; throws std::runtime_error
    // with its output when the port does not come.
    ChipTarget(const std::filesystem::path& folder, const ChipOptions& options = {});
    ChipTarget(const ChipTarget&) = delete;
    ChipTarget& operator=(const ChipTarget&) = delete;

    std::string Link() const { return link_; }
    // pic-target's exit code once it has ended within `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // Every program word 0 to 0x1FFF as the chip holds it at its end (erased: 0x3FFF).
    Words Flash() const;
    std::string Output() const;

private:
    std::filesystem::path folder_;
    std::string link_;
    std::string imageOut_;
    test_support::ChildProcess process_;
};

// The words of a HEX file as a download sends them: byte addresses below 0x4000, low
// byte first.
Words FileWords(const std::string& hexText);
Words FileWordsOf(const std::filesystem::path& hexPath);

// What the chip must hold after a download of `image`: its words below 0x2000, 14
// bits each, but for words 0 to 3, which keep the bootloader's jump while the image's
// own go to the slot at 0x1FF9, and the boot block, which keeps the bootloader's words;
// every other word erased.
Words ExpectedFlash(const Words& image, const Words& bootloader);

// The first word where two flashes differ, as a text; empty when they are equal.
std::string FirstDifference(const Words& actual, const Words& expected);

// Opens `port` (which resets the chip), and returns the first whole line starting with
// `start` that the application sends within `limit`, with its line end; empty when
// none came.
std::string ReadBanner(const std::string& port, std::chrono::milliseconds limit,
                       const std::string& start = "QUENLOW");

std::string ReadWholeFile(const std::filesystem::path& path);

// The words of the project's bootloader, as its built .hex holds them.
const Words& BootloaderWords();

// downloader-cli started with `args` (after the program), standard input empty and
// standard error into `statusPath`.
test_support::ChildLaunch CliLaunch(const std::vector<std::string>& args, const std::string& statusPath);

// "QUENLOW PIC OK SERIAL 12345678\r\n": the banner for the serial table's four bytes,
// highest first.
std::string BannerFor(std::uint32_t serialTable);

}  // namespace pic_test
