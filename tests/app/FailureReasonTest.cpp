// Why a download did not start, in the window itself: the information window keeps
// its text, its tooltip tells the reason (as standard error does for a port, escaped)
// until the next message; and the kernel's console, which the window never opens.
#include "AppTestSupport.h"

#include "serial/ComPort.h"
#include "tests/serial/FaultyPlatform.h"
#include "tests/serial/PortFixtureTree.h"
#include "tests/support/PseudoTerminal.h"

#include <QTextDocument>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

namespace apptest {
namespace {

using serial_test::Call;
using serial_test::FaultyPlatform;

const std::string UsualTip = "Information Window. Presents various warnings, errors, or confirmations.";
// A name that would clear the screen and forge a line of its own, and a byte that is no
// UTF-8: as the HEX file's path from the command line; a device in Loader.INI holds no
// line break, which would end its line there.
const std::string HostileName = "no-such\x1b[2J\r\nFile Written Correctly.\xff";
const std::string HostileNameEscaped = "no-such\\x1b[2J\\x0d\\x0aFile Written Correctly.\\xff";
const std::string HostileDevice = "no-such\x1b[2J\x07\xfe";
const std::string HostileDeviceEscaped = "no-such\\x1b[2J\\x07\\xfe";

// A loopback port that nothing listens on.
std::uint16_t ClosedLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// What a user reads in the tooltip.
std::string TipText(const QString& tip)
{
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText().toStdString();
}

// The window over the real port and a failing platform, a fixture tree for the
// console and standard error caught.
class WindowReason : public ::testing::Test {
public:
    void SetUp() override
    {
        app::ResetSharedState();
        saved_ = std::cerr.rdbuf(errors.rdbuf());
    }
    void TearDown() override
    {
        form.reset();
        std::cerr.rdbuf(saved_);
        app::ResetSharedState();
    }

    // Starts the window on COM1 mapped to `device`, with the HEX file `hexName` there when `hex`.
    void Start(const std::string& device, bool hex = true, const std::string& hexName = "prog.hex")
    {
        if (hex)
            WriteBytes(folder.File(hexName), ":00000001FF\n");
        WriteBytes(folder.File("Loader.INI"), "[Setup]\r\nPort=COM1\r\n[Ports]\r\nCOM1=" + device + "\r\n");
        app::TProgramSite site;
        site.executablePath = folder.File("downloader");
        site.firstArgument = folder.File(hexName);
        site.applyPortMap = [this](const serial::PortMap& map) { port.SetPortMap(map); };
        site.systemRoots = tree.Roots();
        // A port that opened is searched until cancelled: the search is cancelled at
        // once, so that a run that should not have opened ends.
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            if (form && Message() == "Press RESET on the Target PIC." && !app::CancelRequested) {
                tipAtSearch = form->Edit2->toolTip().toStdString();
                app::CancelRequested = true;
            }
        });
        watch_.start(5);
        form = std::make_unique<app::TMainWindow>(port, std::move(site));
        form->show();
        ASSERT_TRUE(WaitFor([] { return app::IniFile != nullptr; })) << "start-up did not run";
        QApplication::processEvents();
    }

    // The tree's console is the pseudo-terminal.
    void MakeLineTheConsole() const
    {
        tree.Consoles("ttyS0\n", std::nullopt);
        fs::remove(tree.Dev("ttyS0"));
        fs::create_symlink(line.SlavePath(), tree.Dev("ttyS0"));
    }

    std::string Message() const { return form->Edit2->text().toStdString(); }
    std::string Tip() const { return TipText(form->Edit2->toolTip()); }

    TempFolder folder;
    serial_test::PortFixtureTree tree;
    test_support::PseudoTerminal line;
    FaultyPlatform platform;
    serial::ComPort port{platform};
    std::unique_ptr<app::TMainWindow> form;
    std::ostringstream errors;
    std::string tipAtSearch;  // the tooltip when a search began
    QTimer watch_;

private:
    std::streambuf* saved_ = nullptr;
};

struct ReasonCase {
    const char* name;
    std::function<std::string(WindowReason&)> arrange;  // the device COM1 maps to
    bool hex;
    std::string hexName;
    std::string message;
    std::vector<std::string> reason;  // texts the tooltip holds, in order
};

void PrintTo(const ReasonCase& c, std::ostream* os)
{
    *os << c.name;
}

struct ReasonRow : WindowReason, ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonRow, ShowsInTheTooltipAndOnStandardError)
{
    const ReasonCase& row = GetParam();
    Start(row.arrange(*this), row.hex, row.hexName);
    EXPECT_EQ(Message(), row.message);
    const std::string tip = Tip();
    std::string rest = tip;
    for (const std::string& part : row.reason) {
        const std::size_t at = rest.find(part);
        ASSERT_NE(at, std::string::npos) << "'" << part << "' not in the tooltip: " << tip;
        rest.erase(0, at + part.size());
    }
    // Standard error says the same, its outside text escaped as in the tooltip; a
    // window started without its file tells no terminal.
    EXPECT_EQ(errors.str(), row.message == "Cannot Read HEX file." ? "" : tip + "\n");
    EXPECT_EQ(errors.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(errors.str().find('\xff'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ReasonRow,
    ::testing::Values(ReasonCase{"MissingDeviceWithAHostileName",
                                 [](WindowReason& t) { return t.folder.File(HostileDevice); },
                                 true,
                                 "prog.hex",
                                 "Open port ERROR.",
                                 {HostileDeviceEscaped, "No such file or directory"}},
                      ReasonCase{"PermissionWithTheDialoutHint",
                                 [](WindowReason& t) {
                                     t.platform.FailOn(Call::Open, EACCES);
                                     return t.line.SlavePath();
                                 },
                                 true,
                                 "prog.hex",
                                 "Open port ERROR.",
                                 {"Permission denied", "dialout"}},
                      ReasonCase{"HeldByAnotherProgram",
                                 [](WindowReason& t) {
                                     ::flock(t.line.Slave(), LOCK_EX | LOCK_NB);
                                     t.platform.FailOn(Call::Flock, EWOULDBLOCK);
                                     return t.line.SlavePath();
                                 },
                                 true,
                                 "prog.hex",
                                 "Open port ERROR.",
                                 {"in use", "PID " + std::to_string(::getpid())}},
                      ReasonCase{"NetworkServerRefused",
                                 [](WindowReason&) {
                                     return "rfc2217://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
                                 },
                                 true,
                                 "prog.hex",
                                 "Open port ERROR.",
                                 {"Connection refused"}},
                      ReasonCase{"TheKernelsConsole",
                                 [](WindowReason& t) {
                                     t.MakeLineTheConsole();
                                     return t.line.SlavePath();
                                 },
                                 true,
                                 "prog.hex",
                                 "Open port ERROR.",
                                 {"the kernel's console", "never opens"}},
                      ReasonCase{"MissingHexFileWithAHostileName",
                                 [](WindowReason& t) { return t.line.SlavePath(); },
                                 false,
                                 HostileName,
                                 "Cannot Read HEX file.",
                                 {HostileNameEscaped, "File not found"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The console is refused before the device is touched, however the path is spelt.
TEST_F(WindowReason, TheConsoleIsNeverOpenedUnderAnySpelling)
{
    MakeLineTheConsole();
    const std::string pts = line.SlavePath();  // /dev/pts/N
    const std::string link = folder.File("board");
    fs::create_symlink(pts, link);
    for (const std::string& device : {pts, "/dev/" + pts.substr(4), "/dev/../dev" + pts.substr(4), link}) {
        SCOPED_TRACE(device);
        form.reset();
        watch_.disconnect();
        app::ResetSharedState();
        Start(device);
        EXPECT_EQ(Message(), "Open port ERROR.");
        EXPECT_EQ(platform.Count(Call::Open), 0) << "the console was opened";
        EXPECT_NE(Tip().find("the kernel's console"), std::string::npos) << Tip();
    }
}

// A failure's reason stays only while its message shows.
TEST_F(WindowReason, TheUsualTipComesBackWithTheNextMessage)
{
    Start(folder.File("no-such-port"));
    ASSERT_EQ(Message(), "Open port ERROR.");
    ASSERT_NE(Tip(), UsualTip);

    port.SetPortMap([&] {
        serial::PortMap map;
        map.Assign("COM1", line.SlavePath());
        return map;
    }());
    form->BitBtn1->click();
    ASSERT_TRUE(WaitFor([&] { return !app::Busy; }));
    ASSERT_EQ(Message(), "Search for bootloader Cancelled.");
    EXPECT_EQ(tipAtSearch, UsualTip);
}

}  // namespace
}  // namespace apptest
