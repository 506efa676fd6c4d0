// Starting pic-target, reading the chip's flash and its banner.
#include "ChipTarget.h"

#include "tools/bootsim/IntelHex.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace pic_test {
namespace {

using namespace std::chrono_literals;

test_support::ChildLaunch Launch(const std::filesystem::path& folder, const ChipOptions& options)
{
    test_support::ChildLaunch launch;
    launch.argv = {PIC_TARGET_PATH,
                   "--link",
                   (folder / "chip").string(),
                   "--image-out",
                   (folder / "flash.hex").string(),
                   "--speed",
                   options.speed,
                   "--closes",
                   std::to_string(options.closes),
                   "--timeout",
                   std::to_string(options.timeoutSeconds)};
    launch.input = test_support::Stream::Null();
    launch.output = test_support::Stream::File((folder / "pic-target.out").string());
    launch.error = test_support::Stream::File((folder / "pic-target.err").string());
    launch.endsWithThisProcess = true;
    return launch;
}

}  // namespace

ChipTarget::ChipTarget(const std::filesystem::path& folder, const ChipOptions& options)
    : folder_(folder), link_((folder / "chip").string()), imageOut_((folder / "flash.hex").string()),
      process_((std::filesystem::create_directories(folder), Launch(folder, options)))
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::is_symlink(link_)) {
        if (std::chrono::steady_clock::now() > deadline || process_.Wait(0ms))
            throw std::runtime_error("pic-target did not make its port: " + Output());
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<int> ChipTarget::Wait(std::chrono::milliseconds limit)
{
    return process_.Wait(limit);
}

Words ChipTarget::Flash() const
{
    Words flash = bootsim::ProgramWords(bootsim::ReadIntelHex(ReadWholeFile(imageOut_)));
    for (std::uint32_t word = 0; word < ProgramWords; ++word)
        flash.try_emplace(static_cast<std::uint16_t>(word), Erased);
    return flash;
}

std::string ChipTarget::Output() const
{
    return ReadWholeFile(folder_ / "pic-target.out") + ReadWholeFile(folder_ / "pic-target.err");
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const Words& BootloaderWords()
{
    static const Words words = FileWordsOf(PIC_BOOTLOADER_HEX);
    return words;
}

test_support::ChildLaunch CliLaunch(const std::vector<std::string>& args, const std::string& statusPath)
{
    test_support::ChildLaunch launch;
    launch.argv = {DOWNLOADER_CLI_PATH};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.input = test_support::Stream::Null();
    launch.output = test_support::Stream::Null();
    launch.error = test_support::Stream::File(statusPath);
    return launch;
}

Words FileWords(const std::string& hexText)
{
    return bootsim::ProgramWords(bootsim::ReadIntelHex(hexText));
}

Words FileWordsOf(const std::filesystem::path& hexPath)
{
    return FileWords(ReadWholeFile(hexPath));
}

Words ExpectedFlash(const Words& image, const Words& bootloader)
{
    const auto word = [](const Words& words, std::uint16_t address) {
        const auto found = words.find(address);
        return found == words.end() ? Erased : static_cast<std::uint16_t>(found->second & 0x3FFF);
    };
    Words expected;
    for (std::uint32_t at = 0; at < ProgramWords; ++at) {
        const auto address = static_cast<std::uint16_t>(at);
        if (address < 4 || address >= BootBlock)
            expected[address] = word(bootloader, address);
        else
            expected[address] = word(image, address);
    }
    for (std::uint16_t i = 0; i < 4; ++i)
        expected[static_cast<std::uint16_t>(ResetSlot + i)] = word(image, i);
    return expected;
}

std::string FirstDifference(const Words& actual, const Words& expected)
{
    for (const auto& [address, value] : expected) {
        const auto found = actual.find(address);
        if (found == actual.end() || found->second != value) {
            char text[96];
            std::snprintf(text, sizeof text, "word 0x%04X holds 0x%04X, expected 0x%04X", address,
                          found == actual.end() ? 0xFFFFu : found->second, value);
            return text;
        }
    }
    return {};
}

std::string ReadBanner(const std::string& port, std::chrono::milliseconds limit, const std::string& start)
{
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    termios mode{};
    if (::tcgetattr(fd, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(fd, TCSANOW, &mode);
    }
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0)
            continue;
        char bytes[256];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                break;
            continue;
        }
        received.append(bytes, static_cast<std::size_t>(got));
        const std::size_t begin = received.find(start);
        if (begin == std::string::npos)
            continue;
        const std::size_t end = received.find("\r\n", begin);
        if (end != std::string::npos)
            line = received.substr(begin, end + 2 - begin);
    }
    ::close(fd);
    return line;
}

std::string BannerFor(std::uint32_t serialTable)
{
    char text[64];
    std::snprintf(text, sizeof text, "QUENLOW PIC OK SERIAL %08X\r\n", serialTable);
    return text;
}

}  // namespace pic_test
