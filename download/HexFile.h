// The HEX file as the platform opens it: read only, in blocks, with the error box's
// texts for what can go wrong. One implementation per platform (posix/, win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace download {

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
