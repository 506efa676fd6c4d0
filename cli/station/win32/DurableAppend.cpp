// The durable append on Windows: LockFileEx against the other stations of one log,
// SetEndOfFile to cut a part line back, FlushFileBuffers before the line counts.
#include "cli/station/DurableAppend.h"
#include "cli/common/win32/LastErrorText.h"

#include <windows.h>

#include <utility>

namespace cli::platform {

std::string AppendDurably(const std::string& path, const std::string& text)
{
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return LastErrorText();
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return "is not a regular file";
    }
    // The whole file and all it may grow to, locked against the other stations of
    // the same log, so that the length taken below is where this line starts and a
    // cut back removes nothing of theirs.
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        const std::string problem = LastErrorText();
        ::CloseHandle(file);
        return problem;
    }
    const auto finish = [&](std::string problem) {
        ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
        ::CloseHandle(file);
        return problem;
    };
    LARGE_INTEGER before{};
    if (!::GetFileSizeEx(file, &before) || !::SetFilePointerEx(file, before, nullptr, FILE_BEGIN))
        return finish(LastErrorText());
    // A full disk that took part of the line: the part goes, so that the next line
    // does not start glued to it.
    const auto cutBack = [&](std::string problem) {
        if (::SetFilePointerEx(file, before, nullptr, FILE_BEGIN) && ::SetEndOfFile(file))
            ::FlushFileBuffers(file);
        return finish(std::move(problem));
    };
    DWORD written = 0;
    if (!text.empty() && !::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return cutBack(LastErrorText());
    if (written != text.size())
        return cutBack("There is not enough space on the disk.");
    if (!::FlushFileBuffers(file))
        return cutBack(LastErrorText());
    return finish({});
}

}  // namespace cli::platform
