// The HEX file as the platform opens it: read only, in blocks, with the error box's
// texts for what can go wrong. One implementation per platform (posix/, win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace download {

// What the file is and how it stands: which file (device, inode) and its size and
// times. A run compares the state of each pass with the first, so that a file
// rewritten in place between or during the passes is never sent as a mix of two.
struct FileState {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::int64_t changed = 0;   // status change, nanoseconds; 0 where the platform has none
    bool operator==(const FileState&) const = default;
};

class HexFile {
public:
    HexFile() = default;
    ~HexFile();
    HexFile(const HexFile&) = delete;
    HexFile& operator=(const HexFile&) = delete;

    // Opens path read only, without ever blocking, closing first what is open.
    // Anything but a regular file (a folder, a FIFO, a device, a socket) reads as
    // access denied, with NotRegularFileReason. Throws RunError with the file-error text.
    void Open(const std::string& path);
    // Up to size bytes into buffer; 0 at the end of the file. A read that fails closes
    // the file before its RunError leaves.
    std::size_t Read(char* buffer, std::size_t size);
    // The open file's state now. Throws RunError when it cannot be read.
    FileState State() const;
    // Does nothing when the file is not open.
    void Close() noexcept;
    bool IsOpen() const { return handle_ != NoHandle; }

private:
    static constexpr std::intptr_t NoHandle = -1;
    std::intptr_t handle_ = NoHandle;  // a descriptor or a HANDLE, as the platform has it
    std::string path_;
};

// The error box's text for the platform's error number (errno, or GetLastError on
// Windows) from opening or reading the file at path.
std::string FileErrorText(int error, const std::string& path);

}  // namespace download
