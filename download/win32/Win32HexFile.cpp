// The HEX file over Win32 file calls, and GetLastError's file-error texts.
#include "download/HexFile.h"

#include "download/RunError.h"

#include <windows.h>

#include <algorithm>

namespace download {
namespace {

HANDLE AsHandle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::string FileErrorText(int error, const std::string&)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return "File not found";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return "Invalid filename";
    case ERROR_TOO_MANY_OPEN_FILES: return "Too many open files";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "File access denied";  // also: another program holds it open for writing
    default: return "I/O error " + std::to_string(error);
    }
}

HexFile::~HexFile()
{
    Close();
}

void HexFile::Open(const std::string& path)
{
    Close();
    // Others may read it meanwhile but not write it: a build that rewrites the file
    // mid-download is refused rather than mixed in, and a file that another program
    // holds open for writing is refused here. A folder opens only with backup
    // semantics, so a folder gives access denied.
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw RunError(FileErrorText(static_cast<int>(::GetLastError()), path));
    // A pipe or a device (NUL, CON, COM1) is refused: it may block or never end.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        throw RunError(FileErrorText(ERROR_ACCESS_DENIED, path), NotRegularFileReason);
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_ = path;
}

std::size_t HexFile::Read(char* buffer, std::size_t size)
{
    if (handle_ == NoHandle)
        return 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), buffer, wanted, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        Close();
        throw RunError(FileErrorText(static_cast<int>(error), path_));
    }
    return got;
}

FileState HexFile::State() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle_ == NoHandle || !::GetFileInformationByHandle(AsHandle(handle_), &info))
        throw RunError(FileErrorText(
            handle_ == NoHandle ? ERROR_INVALID_HANDLE : static_cast<int>(::GetLastError()), path_));
    const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    return FileState{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                     join(info.nFileSizeHigh, info.nFileSizeLow),
                     static_cast<std::int64_t>(
                         join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
                     0};
}

void HexFile::Close() noexcept
{
    if (handle_ != NoHandle) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = NoHandle;
    }
}

}  // namespace download
