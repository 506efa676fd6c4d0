// Reading a file whole on Windows, only when it is a file on a disk of at most
// MaxWholeFileSize; replacing it whole: a complete new file written beside the old one,
// flushed, given the old file's attributes, then put in the old one's place by
// ReplaceFileA, which keeps its security too, or by MoveFileExA when there was none.
#include "settings/WholeFile.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace settings {
namespace {

bool WriteAll(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), wanted, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// A new file beside target, named target.XXXXXX with six hex digits; created, never
// opened over another.
HANDLE CreateTemporaryBeside(const std::string& target, std::string& temporary, DWORD& error)
{
    const unsigned long long seed =
        ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%06llX", (seed + attempt * 0x9E37ull) & 0xFFFFFFull);
        temporary = target + suffix;
        const HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// For a writable file in a folder that allows no new files: the new contents go
// over the old ones, and only then is the file cut to their length.
bool RewriteInPlace(const std::string& target, std::string_view contents)
{
    const HANDLE file = ::CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = WriteAll(file, contents) && ::SetEndOfFile(file) && ::FlushFileBuffers(file);
    ok = ::CloseHandle(file) && ok;
    return ok;
}

}  // namespace

FileContents ReadFileContents(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return {(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? FileState::Missing
                                                                                 : FileState::Unreadable,
                {}};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {FileState::NotSmallRegular, {}};
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {::GetLastError() == ERROR_FILE_NOT_FOUND ? FileState::Missing : FileState::Unreadable, {}};
    FileContents contents{FileState::Read, {}};
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > MaxWholeFileSize) {
        contents.state = FileState::NotSmallRegular;
    } else {
        // At most one byte past the limit, so that a file that grew past it is told apart.
        contents.bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
        std::size_t have = 0;
        for (;;) {
            if (have == contents.bytes.size()) {
                if (have > MaxWholeFileSize) {
                    contents.state = FileState::NotSmallRegular;
                    break;
                }
                contents.bytes.resize(std::min(have * 2, MaxWholeFileSize + 1));
            }
            DWORD got = 0;
            if (!::ReadFile(file, contents.bytes.data() + have,
                            static_cast<DWORD>(contents.bytes.size() - have), &got, nullptr)) {
                contents.state = FileState::Unreadable;
                break;
            }
            if (got == 0)
                break;
            have += got;
        }
        contents.bytes.resize(have);
    }
    ::CloseHandle(file);
    if (contents.state != FileState::Read)
        contents.bytes.clear();
    return contents;
}

bool RewriteWholeFile(const std::string& path, const std::function<std::string(std::string_view)>& change)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;

    std::string contents;
    if (exists) {
        auto read = ReadWholeFile(path);
        if (!read)
            return false;
        contents = std::move(*read);
    }
    const std::string updated = change(contents);

    std::string temporary;
    DWORD error = 0;
    const HANDLE file = CreateTemporaryBeside(path, temporary, error);
    if (file == INVALID_HANDLE_VALUE)
        return exists && error == ERROR_ACCESS_DENIED && RewriteInPlace(path, updated);
    bool ok = WriteAll(file, updated) && ::FlushFileBuffers(file);
    ok = ::CloseHandle(file) && ok;
    // ReplaceFileA keeps them too on Windows, but not every implementation of it does.
    if (ok && exists)
        ok = ::SetFileAttributesA(temporary.c_str(), attributes);
    if (ok && exists)
        ok = ::ReplaceFileA(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                            nullptr, nullptr);
    else if (ok)
        ok = ::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!ok)
        ::DeleteFileA(temporary.c_str());
    return ok;
}

}  // namespace settings
