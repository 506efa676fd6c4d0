// Finding the programs that hold a device from what Linux publishes about them, so
// that a listing never opens a tty (which would raise DTR and RTS and may reset a board).
// A device is known by the filesystem device and inode of its node, as /proc names files.
#include "serial/posix/PortHolders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace serial::posix {
namespace {

namespace fs = std::filesystem;

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The device node that `path` names, symbolic links followed.
std::optional<FileIdentity> IdentityOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<long> ParseDecimal(std::string_view text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<unsigned long> ParseUnsigned(std::string_view text, int base)
{
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

class HolderScan {
public:
    HolderScan(const SystemRoots& roots, const std::vector<std::string>& devices)
        : roots_(roots), holders_(devices.size())
    {
        for (const std::string& device : devices) {
            std::error_code ignored;
            fs::path resolved = fs::canonical(device, ignored);
            if (resolved.empty())
                resolved = device;
            names_.push_back(resolved.filename().string());
            identities_.push_back(IdentityOf(device));
        }
    }

    std::vector<std::vector<PortHolder>> Run()
    {
        ReadLocks();
        ReadLockFiles();
        ReadDescriptors();
        return std::move(holders_);
    }

private:
    std::string ProgramOf(long pid) const
    {
        if (pid <= 0)
            return {};
        const std::string comm = ReadWhole(fs::path(roots_.proc) / std::to_string(pid) / "comm");
        return std::string(Trimmed(comm));
    }

    bool Alive(long pid) const
    {
        std::error_code ignored;
        return pid > 0 && fs::exists(fs::path(roots_.proc) / std::to_string(pid), ignored);
    }

    void Add(std::size_t device, PortHolder::Evidence evidence, long pid)
    {
        holders_[device].push_back(PortHolder{evidence, pid, ProgramOf(pid)});
    }

    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:1027 0 EOF": class, kind, mode, the pid,
    // then the filesystem's major:minor in hex and the inode in decimal. A process
    // waiting for a lock has "->" where the class stands: it holds nothing.
    void ReadLocks()
    {
        std::ifstream in(fs::path(roots_.proc) / "locks");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string number, lockClass, kind, mode, pidText, where;
            fields >> number >> lockClass;
            if (lockClass != "FLOCK" && lockClass != "POSIX" && lockClass != "OFDLCK")
                continue;
            if (!(fields >> kind >> mode >> pidText >> where))
                continue;
            const std::optional<FileIdentity> identity = ParseWhere(where);
            const std::optional<long> pid = ParseDecimal(pidText);
            if (!identity || !pid)
                continue;
            for (std::size_t i = 0; i < identities_.size(); ++i)
                if (identities_[i] == *identity)
                    Add(i, PortHolder::Evidence::Lock, *pid);
        }
    }

    static std::optional<FileIdentity> ParseWhere(std::string_view where)
    {
        const std::size_t first = where.find(':');
        const std::size_t second = first == std::string_view::npos ? first : where.find(':', first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        const auto major = ParseUnsigned(where.substr(0, first), 16);
        const auto minor = ParseUnsigned(where.substr(first + 1, second - first - 1), 16);
        const auto inode = ParseUnsigned(where.substr(second + 1), 10);
        if (!major || !minor || !inode)
            return std::nullopt;
        return FileIdentity{makedev(*major, *minor), static_cast<ino_t>(*inode)};
    }

    // LCK..<name> holds the locking process's id, as ten-column text or, from old
    // programs, as a four-byte binary number. A lock whose process is gone is stale.
    void ReadLockFiles()
    {
        for (std::size_t i = 0; i < names_.size(); ++i)
            for (const std::string& folder : roots_.lockFolders) {
                const fs::path file = fs::path(folder) / ("LCK.." + names_[i]);
                std::error_code error;
                if (!fs::is_regular_file(file, error))
                    continue;
                const std::optional<long> pid = LockFilePid(ReadWhole(file));
                if (pid && Alive(*pid)) {
                    Add(i, PortHolder::Evidence::LockFile, *pid);
                    break;  // /var/lock is usually /run/lock: one file, seen twice
                }
            }
    }

    static std::optional<long> LockFilePid(const std::string& bytes)
    {
        if (const std::optional<long> text = ParseDecimal(Trimmed(bytes)))
            return text;
        if (bytes.size() == sizeof(std::int32_t)) {
            std::int32_t binary = 0;
            std::memcpy(&binary, bytes.data(), sizeof binary);
            return binary;
        }
        return std::nullopt;
    }

    // Another user's descriptors cannot be read (unless this is root): they are skipped.
    // Only links whose last part names a wanted device are looked at more closely.
    void ReadDescriptors()
    {
        std::error_code error;
        for (fs::directory_iterator process(roots_.proc, error), end; !error && process != end;
             process.increment(error)) {
            const std::optional<long> pid = ParseDecimal(process->path().filename().string());
            if (!pid)
                continue;
            std::error_code fdError;
            for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
                 fd.increment(fdError))
                Descriptor(fd->path(), *pid);
        }
    }

    void Descriptor(const fs::path& link, long pid)
    {
        std::error_code error;
        const fs::path target = fs::read_symlink(link, error);
        if (error || !target.is_absolute())
            return;  // sockets, pipes and anonymous inodes have no path
        std::optional<FileIdentity> identity;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (!identities_[i] || target.filename() != names_[i])
                continue;
            if (!identity)
                identity = IdentityOf(link);
            if (identity == identities_[i]) {
                Add(i, PortHolder::Evidence::Open, pid);
            }
        }
    }

    const SystemRoots& roots_;
    std::vector<std::string> names_;  // the node's own name, for lock files and quick matching
    std::vector<std::optional<FileIdentity>> identities_;
    std::vector<std::vector<PortHolder>> holders_;
};

}  // namespace

std::vector<std::vector<PortHolder>> FindHolders(const SystemRoots& roots,
                                                 const std::vector<std::string>& devices)
{
    return HolderScan(roots, devices).Run();
}

}  // namespace serial::posix
