// The pic-target program: runs gpsim with the firmware and the quenlow_link module,
// prints the port's path, and ends with gpsim, by a time limit or by a signal.
#include "tools/bootsim/DeviceLink.h"
#include "tools/pic/launcher/FlashCompare.h"
#include "tools/pic/launcher/Launch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace pictarget;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t interrupted = 0;

void OnSignal(int)
{
    interrupted = 1;
}

// How long gpsim has to end after SIGTERM before it is killed.
constexpr std::chrono::milliseconds TermGrace{1000};
constexpr int PollMilliseconds = 50;

// gpsim's output is outside text: shown with control bytes escaped.
std::string Printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n' || (u >= 0x20 && u < 0x7F)) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

// Starts gpsim on the script with its output on `out`; it dies with this program.
pid_t StartGpsim(const std::string& script, int out)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        std::_Exit(127);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
    ::execl(PIC_TARGET_GPSIM, PIC_TARGET_GPSIM, "-i", "-c", script.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
}

// Ends gpsim and collects it: SIGTERM, then SIGKILL when it lingers.
void StopGpsim(pid_t child)
{
    ::kill(child, SIGTERM);
    const auto until = Clock::now() + TermGrace;
    while (Clock::now() < until) {
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            return;
        }
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

class TempFolder {
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pic-target-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder()
    {
        if (!path_.empty()) {
            ::unlink((path_ + "/start.stc").c_str());
            ::rmdir(path_.c_str());
        }
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

int Run(const Options& options)
{
    TempFolder folder;
    const std::string script = folder.Path() + "/start.stc";
    {
        std::ofstream out(script, std::ios::trunc);
        out << StartupScript(options, PIC_TARGET_MODULE);
        if (folder.Path().empty() || !out.flush()) {
            std::cerr << "pic-target: cannot write gpsim's startup script\n";
            return ExitUsage;
        }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::cerr << "pic-target: cannot start gpsim\n";
        return ExitFailed;
    }
    const pid_t child = StartGpsim(script, pipeFds[1]);
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        std::cerr << "pic-target: cannot start gpsim\n";
        return ExitFailed;
    }

    bootsim::DeviceLink link(options.link);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeout));
    std::string output;  // everything gpsim printed, shown when it fails
    std::string pending;
    bool device = false;
    bool done = false;
    // The flash image's last write in this run went through; the first failure's reason.
    bool imageWritten = false;
    std::string imageProblem;
    bool open = true;
    int code = ExitFailed;
    std::string why;
    while (open) {
        if (interrupted) {
            why = "interrupted";
            break;
        }
        if (options.timeout > 0 && Clock::now() >= deadline) {
            code = ExitTimedOut;
            why = "the time limit passed before the host was done";
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, PollMilliseconds) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            open = got < 0 && errno == EINTR;
            continue;
        }
        output.append(buffer, static_cast<std::size_t>(got));
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            const std::size_t at = line.find(DeviceLine);
            if (!device && at != std::string::npos) {
                device = true;
                const std::string path = line.substr(at + std::string(DeviceLine).size());
                if (!options.link.empty() && !link.Make(path)) {
                    std::cerr << "pic-target: " << link.Problem() << "\n";
                    StopGpsim(child);
                    ::close(pipeFds[0]);
                    return ExitUsage;
                }
                // The first line tells scripts that the port and its link are ready.
                std::cout << path << std::endl;
            }
            if (line.find(ImageWrittenLine) != std::string::npos) {
                imageWritten = true;
            }
            if (const std::size_t failed = line.find(ImageFailedLine); failed != std::string::npos) {
                imageWritten = false;
                if (imageProblem.empty()) {
                    imageProblem = line.substr(failed + std::string(ImageFailedLine).size());
                    // Told at once: with --closes 0 the run may go on for long.
                    std::cerr << "pic-target: cannot write the flash image " << Printable(options.imageOut)
                              << ": " << Printable(imageProblem) << "\n";
                }
            }
            if (line.find(DoneLine) != std::string::npos) {
                done = true;
            }
        }
    }
    ::close(pipeFds[0]);
    if (open) {
        StopGpsim(child);
        std::cerr << "pic-target: " << why << "\n";
        return code;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (done && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (options.imageOut.empty()) {
            return ExitEnded;
        }
        // Whatever is at the path otherwise is not this run's flash.
        if (!imageProblem.empty()) {
            return ExitUsage;
        }
        if (!imageWritten) {
            std::cerr << "pic-target: gpsim ended without writing the flash image "
                      << Printable(options.imageOut) << "\n";
            return ExitFailed;
        }
        return ExitEnded;
    }
    std::cerr << "pic-target: gpsim ended before the host was done";
    if (WIFEXITED(status)) {
        std::cerr << " (exit code " << WEXITSTATUS(status) << ")";
    } else if (WIFSIGNALED(status)) {
        std::cerr << " (signal " << WTERMSIG(status) << ")";
    }
    std::cerr << "; its output:\n" << Printable(output) << "\n";
    return ExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    options.firmware = PIC_TARGET_FIRMWARE;
    const std::string error = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!error.empty()) {
        std::cerr << "pic-target: " << error << "\nTry pic-target --help.\n";
        return ExitUsage;
    }
    if (options.help) {
        std::cout << HelpText();
        return ExitEnded;
    }
    if (!std::ifstream(options.firmware)) {
        std::cerr << "pic-target: cannot read " << Printable(options.firmware) << "\n";
        return ExitUsage;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    const int code = Run(options);
    if (code != ExitEnded || options.compare.empty())
        return code;
    std::filesystem::path bootloader(options.firmware);
    bootloader.replace_extension(".hex");
    const auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const FlashComparison comparison = CompareFlash(text(options.imageOut), text(options.compare),
                                                    text(bootloader.string()), Printable(options.compare));
    std::cout << comparison.text << std::endl;
    return comparison.matches ? ExitEnded : ExitDiffers;
}
