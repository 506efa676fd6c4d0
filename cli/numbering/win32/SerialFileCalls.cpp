// The serial number's file on Windows: GetFileAttributesA and CreateFileA without
// following a link, LockFileEx with LOCKFILE_FAIL_IMMEDIATELY, FlushFileBuffers, and
// MoveFileExA written through.
#include "cli/numbering/SerialFileCalls.h"

#include "cli/common/win32/LastErrorText.h"

#include <windows.h>

namespace cli::platform {
namespace {

HANDLE AsHandle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::string CloseKeepingError(HANDLE file)
{
    const std::string problem = LastErrorText();
    ::CloseHandle(file);
    return problem;
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, std::uintmax_t limit)
{
    SmallFile file;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            file.problem = LastErrorText();
        return file;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        file.kind = PathKind::SymbolicLink;
        return file;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.kind = PathKind::Folder;
        return file;
    }
    // Another station renames over the file only under the lock; the sharing leaves an
    // operator's reader no cause to stop it.
    const HANDLE handle =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file.kind = PathKind::Regular;
        file.problem = LastErrorText();
        return file;
    }
    // A device name (NUL, COM1) opens as a device, not as a file on a disk.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        file.kind = PathKind::Other;
        return file;
    }
    file.kind = PathKind::Regular;
    char buffer[512];
    while (true) {
        DWORD count = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &count, nullptr)) {
            file.problem = CloseKeepingError(handle);
            return file;
        }
        if (count == 0)
            break;
        file.bytes.append(buffer, count);
        if (file.bytes.size() > limit) {
            file.tooLarge = true;
            file.bytes.clear();
            break;
        }
    }
    ::CloseHandle(handle);
    return file;
}

ExclusiveLock::ExclusiveLock(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        problem_ = "its lock file is not a regular file";
        return;
    }
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem_ = LastErrorText();
        return;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        problem_ = "its lock file is not a regular file";
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

ExclusiveLock::~ExclusiveLock()
{
    if (handle_ == -1)
        return;
    if (held_) {
        OVERLAPPED whole{};
        ::UnlockFileEx(AsHandle(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    }
    ::CloseHandle(AsHandle(handle_));
}

LockTry ExclusiveLock::TryLock()
{
    if (handle_ == -1)
        return LockTry::Failed;
    if (held_)
        return LockTry::Held;
    OVERLAPPED whole{};
    if (::LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
        held_ = true;
        return LockTry::Held;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return LockTry::Busy;
    problem_ = LastErrorText();
    return LockTry::Failed;
}

std::string WriteNewFileDurably(const std::string& path, const std::string& text,
                                std::optional<std::uint32_t>)
{
    // Made anew rather than truncated, so that nothing else at the name is written.
    if (!::DeleteFileA(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return LastErrorText();
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return LastErrorText();
    DWORD written = 0;
    if (!::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return CloseKeepingError(file);
    if (written != text.size()) {
        ::CloseHandle(file);
        return "There is not enough space on the disk.";
    }
    if (!::FlushFileBuffers(file))
        return CloseKeepingError(file);
    if (!::CloseHandle(file))
        return LastErrorText();
    return {};
}

Moved RenameFile(const std::string& from, const std::string& to, bool replace, std::string& problem)
{
    // Written through: the call returns once the rename is on disk.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExA(from.c_str(), to.c_str(), flags))
        return Moved::Done;
    const DWORD error = ::GetLastError();
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
        return Moved::Exists;
    problem = LastErrorText();
    return Moved::Failed;
}

std::string SyncFolderOf(const std::string&)
{
    // MOVEFILE_WRITE_THROUGH has put the folder's entry on disk.
    return {};
}

void RemoveFileQuietly(const std::string& path)
{
    ::DeleteFileA(path.c_str());
}

}  // namespace cli::platform
