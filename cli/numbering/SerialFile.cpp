// The serial number's file: its text, the lock around every look at it, and the order
// of a take's steps, so that a number on disk is never handed out a second time.
#include "cli/numbering/SerialFile.h"

#include "cli/numbering/SerialFileCalls.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>

namespace cli {
namespace {

using platform::PathKind;

constexpr std::uint64_t LargestNumber = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t MostDigits = 20;  // the digits of the largest number
// How often a lock held by another station is tried again.
constexpr std::chrono::milliseconds LockRetry{50};

std::string LimitText(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

using Clock = std::chrono::steady_clock;
using Between = std::function<void(TakeStep)>;

// What Peek, Create and a take outside a test do between the steps.
void Unwatched(TakeStep)
{
}

// A lock of the lock file or of the number's file, tried until it is held and its path
// is found naming what it holds, or until `deadline`. `step` is the moment between the
// two, when it is held but not yet checked.
template <class Lock>
std::string Hold(Lock& lock, Clock::time_point deadline, std::chrono::milliseconds limit,
                 const Between& between, TakeStep step)
{
    const auto late = [limit] { return "is locked by another station for more than " + LimitText(limit); };
    while (true) {
        switch (lock.TryLock()) {
        case platform::LockTry::Held:
            between(step);
            switch (lock.Check()) {
            case platform::AtPath::Same: return {};
            // Removed or replaced since it was opened: another take opens the file at
            // the path, so holding this one holds nobody off.
            case platform::AtPath::Other:
                if (Clock::now() >= deadline)
                    return late();
                lock.Reopen();
                continue;
            case platform::AtPath::Failed: return "cannot be locked: " + lock.Problem();
            }
            break;
        case platform::LockTry::Failed: return "cannot be locked: " + lock.Problem();
        case platform::LockTry::Busy: break;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return late();
        std::this_thread::sleep_for(std::min<Clock::duration>(LockRetry, deadline - now));
    }
}

std::string KindProblem(PathKind kind)
{
    switch (kind) {
    case PathKind::Missing: return "does not exist";
    case PathKind::Regular: return {};
    case PathKind::Folder: return "is a folder, not a regular file";
    // A rename would replace the link, not the file it points to.
    case PathKind::SymbolicLink: return "is a symbolic link, not a regular file";
    case PathKind::Other: break;
    }
    return "is not a regular file";
}

// Why a file read cannot be numbered from, its size aside; empty when it can.
std::string Unusable(const platform::SmallFile& file)
{
    if (!file.problem.empty())
        return "cannot be read: " + file.problem;
    if (file.kind != PathKind::Regular)
        return KindProblem(file.kind);
    // A take renames the next number's file over one name; another name would keep
    // the old file and give its number again.
    if (file.names > 1)
        return "has " + std::to_string(file.names) +
               " names (hard links): a take would move one of them on and leave the others holding the "
               "number it gave";
    return {};
}

// The number the file's text holds: decimal digits and at most one line end.
SerialTake ParseNumber(std::string_view text)
{
    if (text.empty())
        return {{}, "is empty, not a number"};
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return {{}, "does not hold a number (one line of decimal digits)"};
    if (text.size() > MostDigits)
        return {{}, "holds more than 20 digits, too many for a number"};
    std::uint64_t value = 0;
    for (const char digit : text) {
        const auto next = static_cast<std::uint64_t>(digit - '0');
        if (value > (LargestNumber - next) / 10)
            return {{}, "holds a number larger than " + std::to_string(LargestNumber)};
        value = value * 10 + next;
    }
    if (value == LargestNumber)
        return {{}, "holds " + std::to_string(LargestNumber) + ", the largest number: it has no next one"};
    return {value, {}};
}

// Why the path holds no file to number from, seen before any lock file is made beside it.
std::string NotAFile(const std::string& path)
{
    return Unusable(platform::ReadSmallFile(path, 0));
}

// The number a file read holds.
SerialTake NumberIn(const platform::SmallFile& file)
{
    if (std::string problem = Unusable(file); !problem.empty())
        return {{}, std::move(problem)};
    if (file.tooLarge)
        return {{}, "is larger than 1 KiB"};
    return ParseNumber(file.bytes);
}

std::string LockPath(const std::string& path)
{
    return path + ".lock";
}

std::string NewPath(const std::string& path)
{
    return path + ".new";
}

std::string NumberText(std::uint64_t number)
{
    return std::to_string(number) + "\n";
}

}  // namespace

SerialTake PeekSerial(const std::string& given, std::chrono::milliseconds lockLimit)
{
    const std::string path = platform::OpenedName(given);
    if (std::string problem = NotAFile(path); !problem.empty())
        return {{}, std::move(problem)};
    platform::ExclusiveLock lock(LockPath(path));
    if (std::string problem =
            Hold(lock, Clock::now() + lockLimit, lockLimit, Unwatched, TakeStep::LockFileLocked);
        !problem.empty())
        return {{}, std::move(problem)};
    return NumberIn(platform::ReadSmallFile(path, MaxSerialFileSize));
}

SerialTake TakeSerial(const std::string& path, std::chrono::milliseconds lockLimit)
{
    return TakeSerial(path, lockLimit, Unwatched);
}

SerialTake TakeSerial(const std::string& given, std::chrono::milliseconds lockLimit, const Between& between)
{
    const std::string path = platform::OpenedName(given);
    if (std::string problem = NotAFile(path); !problem.empty())
        return {{}, std::move(problem)};
    const auto deadline = Clock::now() + lockLimit;
    platform::ExclusiveLock lock(LockPath(path));
    if (std::string problem = Hold(lock, deadline, lockLimit, between, TakeStep::LockFileLocked);
        !problem.empty())
        return {{}, std::move(problem)};
    // Anyone may remove the lock file at any moment, and another station then makes and
    // locks a new one: the number's file itself is held too, from before its read until
    // the file replacing it is in place.
    platform::HeldFile file(path);
    if (std::string problem = Hold(file, deadline, lockLimit, between, TakeStep::FileHeld); !problem.empty())
        return {{}, std::move(problem)};
    const platform::SmallFile text = file.Read(MaxSerialFileSize);
    const SerialTake read = NumberIn(text);
    if (!read.number)
        return read;
    between(TakeStep::NumberRead);
    // The next number goes to a file of its own first: the file keeps saying N until one
    // rename makes it say N + 1, so no stop in between leaves anything else on disk.
    const std::string next = NewPath(path);
    if (std::string problem = platform::WriteNewFileDurably(next, NumberText(*read.number + 1), text.mode);
        !problem.empty()) {
        platform::RemoveFileQuietly(next);
        return {{}, "cannot be written: " + problem};
    }
    between(TakeStep::NextWritten);
    std::string problem;
    if (platform::RenameFile(next, path, true, problem) != platform::Moved::Done) {
        platform::RemoveFileQuietly(next);
        return {{}, "cannot be written: " + problem};
    }
    // Until the folder is on disk, a power loss may bring back the file that said N.
    if (problem = platform::SyncFolderOf(path); !problem.empty())
        return {{}, "cannot be written: " + problem};
    return read;
}

std::string CreateSerialFile(const std::string& given, std::uint64_t first)
{
    if (first == LargestNumber)
        return "cannot start at " + std::to_string(LargestNumber) +
               ", the largest number: it has no next one";
    const std::string path = platform::OpenedName(given);
    platform::ExclusiveLock lock(LockPath(path));
    if (std::string problem =
            Hold(lock, Clock::now() + SerialLockLimit, SerialLockLimit, Unwatched, TakeStep::LockFileLocked);
        !problem.empty())
        return problem;
    const platform::SmallFile there = platform::ReadSmallFile(path, 0);
    if (there.kind != PathKind::Missing)
        return "already exists";
    if (!there.problem.empty())
        return "cannot be read: " + there.problem;
    const std::string made = NewPath(path);
    if (std::string problem = platform::WriteNewFileDurably(made, NumberText(first), std::nullopt);
        !problem.empty()) {
        platform::RemoveFileQuietly(made);
        return "cannot be written: " + problem;
    }
    // Not replacing: a file made meanwhile by a station that does not take the lock stays.
    std::string problem;
    switch (platform::RenameFile(made, path, false, problem)) {
    case platform::Moved::Done: break;
    case platform::Moved::Exists: platform::RemoveFileQuietly(made); return "already exists";
    case platform::Moved::Failed: platform::RemoveFileQuietly(made); return "cannot be written: " + problem;
    }
    if (problem = platform::SyncFolderOf(path); !problem.empty())
        return "cannot be written: " + problem;
    return {};
}

}  // namespace cli
