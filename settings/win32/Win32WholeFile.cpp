// Replacing a file whole on Windows: a complete new file written beside the old one,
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
    const unsigned long long seed = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20);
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
    const HANDLE file =
        ::CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = WriteAll(file, contents) && ::SetEndOfFile(file) && ::FlushFileBuffers(file);
    ok = ::CloseHandle(file) && ok;
    return ok;
}

}  // namespace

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
        ok = ::ReplaceFileA(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                            nullptr);
    else if (ok)
        ok = ::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!ok)
        ::DeleteFileA(temporary.c_str());
    return ok;
}

}  // namespace settings
