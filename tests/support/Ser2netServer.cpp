// Starting and ending ser2net for a test; its listening socket found in /proc/net/tcp,
// so that no probing connection makes it open the device before the test does.
#include "tests/support/Ser2netServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// A port that nothing listens at just now; the server may still lose it to another
// program before it binds, and is then started again on another.
std::uint16_t FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A socket in LISTEN state on 127.0.0.1:port, owned by anyone.
bool Listening(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

}  // namespace

std::string Ser2netProgram()
{
    if (const char* chosen = std::getenv("SER2NET"); chosen != nullptr && *chosen != '\0')
        return chosen;
    if (::access("/usr/sbin/ser2net", X_OK) == 0)
        return "/usr/sbin/ser2net";
    return "ser2net";
}

Ser2netServer::Ser2netServer(Ser2netConfig config) : config_(std::move(config))
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ser2net-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::string problem;
    try {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (Start())
                return;
        }
        problem = "ser2net did not start listening; it printed: " + Output();
    } catch (const std::runtime_error& error) {
        problem = error.what();
    }
    // The destructor does not run for an object never made: nothing may be left behind.
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw std::runtime_error(problem);
}

Ser2netServer::~Ser2netServer()
{
    if (Running()) {
        server_->Signal(SIGTERM);
        if (!server_->Wait(3000ms))
            server_->Kill();
    }
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool Ser2netServer::Start()
{
    port_ = FreeLoopbackPort();
    const std::string configPath = folder_ + "/ser2net.yaml";
    {
        std::ofstream yaml(configPath, std::ios::trunc);
        yaml << "%YAML 1.1\n---\n"
             << "connection: &board\n"
             << "  accepter: " << (config_.rfc2217 ? "telnet(rfc2217)," : "")
             << (config_.nodelay ? "tcp(nodelay)" : "tcp") << ",127.0.0.1," << port_ << "\n"
             << "  connector: serialdev," << config_.device << ",19200n81,local\n"
             << "  options:\n"
             << "    chardelay: " << (config_.chardelay ? "true" : "false")
             << "\n"
             // Never announced over mDNS, whatever the system's defaults: a test's
             // server is heard on loopback only.
             << "    mdns: false\n";
    }
    const std::string program = Ser2netProgram();
    ChildLaunch launch;
    // -d: in the foreground, its log on standard output; -u: no UUCP lock files.
    launch.argv = {program, "-d", "-u", "-c", configPath};
    launch.searchPath = true;
    launch.input = Stream::Null();
    launch.output = Stream::File(folder_ + "/ser2net.log");
    launch.error = Stream::AsOutput();
    // A test process that dies (a crash, a harness's kill) takes its server along,
    // so that no server is left holding the device and the port.
    launch.endsWithThisProcess = true;
    server_ = std::make_unique<ChildProcess>(launch);
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (Listening(port_))
            return true;
        if (server_->Wait(0ms))
            return false;  // it ended: the port was taken, or it cannot run at all
        std::this_thread::sleep_for(5ms);
    }
    Kill();
    return false;
}

std::string Ser2netServer::PortName() const
{
    return std::string(config_.rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

void Ser2netServer::Kill()
{
    if (Running())
        server_->Kill();
}

std::string Ser2netServer::Output() const
{
    std::ifstream log(folder_ + "/ser2net.log");
    std::ostringstream text;
    text << log.rdbuf();
    return text.str();
}

}  // namespace test_support
