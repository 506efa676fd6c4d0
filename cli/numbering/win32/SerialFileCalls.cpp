// The serial number's file on Windows: GetFullPathNameA and GetLongPathNameA for the
// one spelling of a name, GetFileAttributesA and CreateFileA without following a link,
// a lock file opened without sharing its deletion and locked with LockFileEx
// (LOCKFILE_FAIL_IMMEDIATELY), files told apart by volume and file index
// (GetFileInformationByHandle), FlushFileBuffers, and MoveFileExA written through.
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

// Where a file lives: its volume and its index on the volume, which no other file there shares.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(HANDLE file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information))
        return false;
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

// The result of a call that fills a buffer of `size` characters, made again with a
// buffer as large as it asked for; empty when it failed.
template <class Call> std::string Filled(Call call)
{
    std::string text(MAX_PATH, '\0');
    DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length >= text.size()) {
        text.resize(length);
        length = call(text.data(), static_cast<DWORD>(text.size()));
    }
    if (length == 0 || length >= text.size())
        return {};
    text.resize(length);
    return text;
}

}  // namespace

std::string OpenedName(const std::string& path)
{
    // The full path is what CreateFileA opens: Windows has dropped the last name's
    // trailing dots and blanks.
    const std::string full = Filled([&path](char* buffer, DWORD size) {
        return ::GetFullPathNameA(path.c_str(), size, buffer, nullptr);
    });
    // A device's name (NUL, COM1) is left as given: it names no file to keep anything beside.
    if (full.empty() || full.starts_with("\\\\.\\"))
        return path;
    // An 8.3 short name made long; a file not there yet keeps its name.
    const std::string longName =
        Filled([&full](char* buffer, DWORD size) { return ::GetLongPathNameA(full.c_str(), buffer, size); });
    return longName.empty() ? full : longName;
}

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
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        file.problem = CloseKeepingError(handle);
        return file;
    }
    file.names = information.nNumberOfLinks;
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

ExclusiveLock::ExclusiveLock(const std::string& path) : path_(path)
{
    Open();
}

ExclusiveLock::~ExclusiveLock()
{
    Close();
}

void ExclusiveLock::Open()
{
    const DWORD attributes = ::GetFileAttributesA(path_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        problem_ = "its lock file is not a regular file";
        return;
    }
    // Its deletion is not shared: while any station has it open, no one removes it or
    // renames another file over it, so a take that holds it holds every other off.
    const HANDLE file =
        ::CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

void ExclusiveLock::Close()
{
    if (handle_ == -1)
        return;
    if (held_) {
        OVERLAPPED whole{};
        ::UnlockFileEx(AsHandle(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    }
    ::CloseHandle(AsHandle(handle_));
    handle_ = -1;
    held_ = false;
}

void ExclusiveLock::Reopen()
{
    Close();
    problem_.clear();
    Open();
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

AtPath ExclusiveLock::Check()
{
    if (handle_ == -1)
        return AtPath::Failed;
    FileIdentity held;
    if (!IdentityOf(AsHandle(handle_), held)) {
        problem_ = LastErrorText();
        return AtPath::Failed;
    }
    // Opened for its attributes only, which no sharing mode refuses.
    const HANDLE there = ::CreateFileA(path_.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (there == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return AtPath::Other;
        problem_ = LastErrorText();
        return AtPath::Failed;
    }
    FileIdentity found;
    if (!IdentityOf(there, found)) {
        problem_ = CloseKeepingError(there);
        return AtPath::Failed;
    }
    ::CloseHandle(there);
    return found == held ? AtPath::Same : AtPath::Other;
}

// Nothing to hold: the lock file stays at its path while a take has it open, and a
// rename over a file that another handle holds open fails.
HeldFile::HeldFile(const std::string& path) : path_(path)
{
}

HeldFile::~HeldFile() = default;

void HeldFile::Reopen()
{
}

LockTry HeldFile::TryLock()
{
    return LockTry::Held;
}

AtPath HeldFile::Check()
{
    return AtPath::Same;
}

SmallFile HeldFile::Read(std::uintmax_t limit)
{
    return ReadSmallFile(path_, limit);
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
