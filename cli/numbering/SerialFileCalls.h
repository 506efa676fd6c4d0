// The system calls under the serial number's file: the name the system opens, what is
// at a path, its bytes and its names, exclusive locks that know whether their path
// still names what they hold, a new file written durably and renamed into place.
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

// The one spelling of `path` that every other spelling of the same file comes to, for
// naming the files kept beside it: on Windows the full path after Windows' own rewriting
// (trailing dots and blanks dropped) with each name in its long form (an 8.3 short name
// made long); elsewhere `path` itself, which the system opens as it is written.
std::string OpenedName(const std::string& path);

struct SmallFile {
    PathKind kind = PathKind::Missing;
    std::uint64_t names = 1;            // its hard links: the names in folders that lead to it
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

// Whether a path still names the file that an object opened there.
enum class AtPath {
    Same,   // it does
    Other,  // the file was removed, or another put in its place, since it was opened
    Failed  // `Problem()` says why
};

// The lock file at a path, made when missing and never removed by a take (a removal
// races with another station opening it), and its exclusive lock, let go when the
// object goes. Anyone else may remove it or put another in its place at any moment:
// a lock is sound only once Check() has found the path naming the file locked.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    // One try at the lock, never waiting.
    LockTry TryLock();
    // Whether the path names the file this object holds.
    AtPath Check();
    // Lets the file go and opens the path again, the file there made when missing.
    void Reopen();
    // Why the file could not be opened, locked or checked; empty otherwise.
    const std::string& Problem() const { return problem_; }

private:
    void Open();
    void Close();

    std::string path_;
    std::intptr_t handle_ = -1;  // the descriptor, or the handle; -1 when not open
    bool held_ = false;
    std::string problem_;
};

// The number's own file, held through a take from its read until the file that
// replaces it is in place, so that a take whose lock file another removed and made
// again still waits for this one. Where a lock file cannot be removed while a take has
// it open (Windows, which also cannot rename over a file held open), nothing is held:
// the file is only read.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // One try at holding it, never waiting.
    LockTry TryLock();
    // Whether the path names the file this object holds.
    AtPath Check();
    // Lets the file go and opens the path again.
    void Reopen();
    // The held file as ReadSmallFile gives a file, read from what is held.
    SmallFile Read(std::uintmax_t limit);
    // Why the file could not be opened, held or checked; empty otherwise.
    const std::string& Problem() const { return problem_; }

private:
    void Open();
    void Close();

    std::string path_;
    std::intptr_t handle_ = -1;  // the descriptor; -1 when not open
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
