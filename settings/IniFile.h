// The settings file Loader.INI: reading one section's entries and writing one key,
// with the profile rules of the Windows original and a save that never truncates it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

// A save that did not reach the disk; the text names the file's full path.
class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of a section as it reads: name and value with the blanks around them
// removed and one pair of enclosing quotes stripped from the value.
struct IniEntry {
    std::string name;
    std::string value;
    std::string Text() const { return name + "=" + value; }
};

class TIniFile {
public:
    // Bound to one path; creating the object touches no file. A folderToMake (the
    // user's settings folder) is made by each save before the file is written.
    explicit TIniFile(std::string path, std::string folderToMake = {})
        : path_(std::move(path)), folderToMake_(std::move(folderToMake))
    {
    }

    const std::string& FileName() const { return path_; }

    // The entries of the first section whose name matches without regard to case,
    // in file order; empty when the file or the section is missing or unreadable.
    std::vector<IniEntry> ReadSectionValues(std::string_view section) const;

    // Replaces the value of key in section, creating key, section or file where
    // missing; every other byte of the file stays as it was. The file on disk is
    // either the old one or the complete new one, never a part of it.
    // Throws IniWriteError("Unable to write to <path>") on any failure.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string path_;
    std::string folderToMake_;
};

// The UTF-8 byte order mark that editors on Windows put before the first line. Reading
// skips it; a save keeps it as the file's first bytes.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The contents pure functions behind TIniFile, exposed for their own tests.
// visit(name, value) for each entry of the first section named section, in file order,
// until it gives false; the views point into contents.
void ForEachEntry(std::string_view contents, std::string_view section,
                  const std::function<bool(std::string_view name, std::string_view value)>& visit);
std::vector<IniEntry> ParseSection(std::string_view contents, std::string_view section);
std::string WithValue(std::string_view contents, std::string_view section, std::string_view key,
                      std::string_view value);

}  // namespace settings
