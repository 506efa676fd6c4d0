// Reading a file whole, and replacing it whole on the platform's file calls so that
// the file on disk is always either the old one or the complete new one.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The largest file that is read or rewritten: a settings file holds a few lines, and a
// larger one is no settings file (its reading alone could take the machine's memory).
inline constexpr std::size_t MaxWholeFileSize = std::size_t{1} << 20;

enum class FileState {
    Read,             // the bytes are the file's
    Missing,          // no file of that name
    NotSmallRegular,  // a folder, device, FIFO, socket, or a regular file over MaxWholeFileSize
    Unreadable,       // there, but the user may not read it or the system failed to
};

struct FileContents {
    FileState state = FileState::Missing;
    std::string bytes;  // empty unless state is Read
};

// The bytes of a regular file of at most MaxWholeFileSize. Anything else is never
// opened in a way that could block or act on a device: a FIFO or a device is told
// apart before any read.
FileContents ReadFileContents(const std::string& path);

// The file's bytes; nothing when ReadFileContents does not give them.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file's contents with change(its present contents), creating the file
// (with "" as its present contents) when it does not exist. A file that the running
// user may not write is left alone, whatever the folder allows, and so is a file
// marked read-only even where the system would let its owner write it, and so is
// anything but a regular file of at most MaxWholeFileSize. On Linux a link is followed
// only when it and the file it leads to belong to the running user (a dangling link of
// one's own is replaced by a regular file); the file it names is replaced with its mode
// and owner kept; where the folder takes no new file, a writable file is rewritten in
// place, after room for its new length is made; saves of the same file by several
// processes take turns under a lock, so the last one wins whole. False on any failure,
// with the file as it was.
bool RewriteWholeFile(const std::string& path, const std::function<std::string(std::string_view)>& change);

}  // namespace settings
