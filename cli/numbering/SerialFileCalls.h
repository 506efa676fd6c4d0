// The system calls under the serial number's file: what is at a path, its bytes, the
// lock file's exclusive lock, a new file written durably and renamed into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli::platform {

// What is at a path, seen without following a symbolic link.
enum class PathKind {
    Missing,
    Regular,
    Folder,
    SymbolicLink,
    Other  // a FIFO, a device, a socket
};

struct SmallFile {
    PathKind kind = PathKind::Missing;
    bool tooLarge = false;              // more bytes than the limit asked for; `bytes` then empty
    std::string bytes;                  // the whole file, when regular and within the limit
    std::optional<std::uint32_t> mode;  // its permission bits, where the system has them
    std::string problem;                // the system's reason when it could not be looked at or read
};

// Reads the regular file at `path` when it holds at most `limit` bytes. Never follows a
// symbolic link and never blocks on a FIFO or a device; anything but a regular file is
// only named by its kind.
SmallFile ReadSmallFile(const std::string& path, std::uintmax_t limit);

enum class LockTry {
    Held,   // this object holds the lock now
    Busy,   // another holds it
    Failed  // `Problem()` says why
};

// The lock file at a path, made when missing and never removed (a removal races with
// another station opening it), and its exclusive lock, let go when the object goes.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    // One try at the lock, never waiting.
    LockTry TryLock();
    // Why the file could not be opened or locked; empty otherwise.
    const std::string& Problem() const { return problem_; }

private:
    std::intptr_t handle_ = -1;  // the descriptor, or the handle; -1 when not open
    bool held_ = false;
    std::string problem_;
};

// Writes `text` to a file made new at `path` (whatever was there removed first), with the
// permission bits `mode` where given and the system has them, and waits until the system
// has it on disk. Empty when it did, else the system's reason.
std::string WriteNewFileDurably(const std::string& path, const std::string& text,
                                std::optional<std::uint32_t> mode);

enum class Moved {
    Done,
    Exists,  // not replacing, and something was at `to`
    Failed
};
// Renames the file `from` to `to`, in one step that a power loss leaves done or not done;
// replaces what is at `to` only when `replace`. `problem` gets the system's reason on failure.
Moved RenameFile(const std::string& from, const std::string& to, bool replace, std::string& problem);

// Waits until the folder holding `path` has its entries on disk, where a rename does not
// see to it. Empty when it did, else the system's reason.
std::string SyncFolderOf(const std::string& path);

// Removes the file at `path` when there is one; a failure is no concern of the caller's.
void RemoveFileQuietly(const std::string& path);

}  // namespace cli::platform
