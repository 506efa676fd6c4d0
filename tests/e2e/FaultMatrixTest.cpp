// The fault matrix: the window's own start-up download over the real serial port to
// a simulated target, one fault per row, and what every fault must leave behind.
#include "tests/app/AppTestSupport.h"
#include "tests/support/ChildProcess.h"

#include "app/qt/SegmentedProgressBar.h"
#include "serial/ComPort.h"
#include "tools/bootsim/Simulator.h"
#include "tools/hexgen/SampleImage.h"

#include <QTest>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using apptest::MessageBoxWatcher;
using apptest::ReadBytes;
using apptest::TempFolder;
using apptest::WaitFor;
using apptest::WriteBytes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 20 program records between an address record and the configuration word, EEPROM
// data and end record: 24 lines, so data record n is line n + 1 and a run that stops
// at it shows (n + 1) x 100 / 24.
constexpr std::size_t Records = 20;
constexpr std::size_t WordsSent = Records * 8;

constexpr auto Pulse = 245ms;           // the 250 ms pulse before the search, less the timer's rounding
constexpr auto ReplyLimit = 1190ms;     // a 2-byte reply's 1200 ms read limit, less rounding
constexpr auto EndReplyLimit = 1090ms;  // the end command's 1-byte read limit of 1100 ms
constexpr auto SearchBeforeCancel = 300ms;
constexpr auto HostPause = 500ms;
constexpr auto RunLimit = 15s;    // any row, on a loaded machine
constexpr auto CancelLimit = 1s;  // a cancel ends the search after its current 101 ms attempt

// The descriptors of this process, by number, with what each one refers to.
using Descriptors = std::map<int, std::string>;

Descriptors OpenDescriptors()
{
    Descriptors open;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return open;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == ::dirfd(folder))
            continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        open[fd] = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?";
    }
    ::closedir(folder);
    return open;
}

// The descriptors of `after` that `before` did not hold. The target's own may have
// gone meanwhile: a vanishing target closes its pseudo-terminal.
Descriptors Opened(const Descriptors& before, const Descriptors& after)
{
    Descriptors opened;
    for (const auto& [fd, target] : after) {
        const auto held = before.find(fd);
        if (held == before.end() || held->second != target)
            opened.emplace(fd, target);
    }
    return opened;
}

// Another process that holds the device with the exclusive lock the port takes.
class PortHolder {
public:
    explicit PortHolder(const std::string& device)
        : holder_(test_support::ChildLaunch{.output = test_support::Stream::Pipe(), .body = [device] {
                                                // Only async-signal-safe calls: the parent has other threads.
                                                const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
                                                const char held =
                                                    fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y'
                                                                                                   : 'n';
                                                (void)!::write(STDOUT_FILENO, &held, 1);
                                                for (;;)
                                                    ::pause();
                                                return 0;
                                            }})
    {
        char held = 'n';
        (void)!::read(holder_.Output(), &held, 1);
        holds_ = held == 'y';
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Holds() const { return holds_; }

private:
    test_support::ChildProcess holder_;  // killed with the object
    bool holds_ = false;
};

// What the test does around the row's run, beyond the target's own fault.
enum class Scene {
    Plain,
    CancelWhileSearching,   // Cancel pressed once the search has gone on a while
    PauseBetweenExchanges,  // a handler holds the run in one exchange's event pump
    // These change the HEX file at the run's first event pump, inside the opening
    // of the port: after start-up has found the file, before either pass.
    HexDeleted,
    HexReplacedByFolder,
    HexReplacedByFifo,
    SettingsReadOnlyAtClose,  // the window is closed after the run
    PortHeldElsewhere,
    // The window closed at a point of the run: inside the opening of the port (before
    // the device is opened), during the 250 ms pulse before the search (then Cancel
    // once the search on the closed port has gone on a while), or during the final one.
    CloseInsideTheOpening,
    CloseDuringTheFirstPulse,
    CloseDuringTheFinalPulse,
    // COM2 picked in the port selector: once the search has gone on a while, once the
    // target has taken three packets, or during either pulse.
    PickWhileSearching,
    PickWhileWriting,
    PickDuringTheFirstPulse,
    PickDuringTheFinalPulse,
};

struct FaultRow {
    const char* name;
    std::function<void(bootsim::Options&)> fault;
    Scene scene;
    std::string message;   // the information window at the end of the run
    int progress;          // the progress bar at the end of the run
    std::string errorBox;  // the one error box shown, "" for none; $INI is the settings path
    std::chrono::milliseconds atLeast;
    std::function<void(const bootsim::Counters&)> targetSaw;
    // The port name the next Write must open: only that one leads to the faultless target.
    const char* nextPort = "COM1";
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.name;
}

void NoFault(bootsim::Options&)
{
}

std::string Substituted(std::string text, const std::string& settingsPath)
{
    const std::size_t at = text.find("$INI");
    if (at != std::string::npos)
        text.replace(at, 4, settingsPath);
    return text;
}

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {
protected:
    void SetUp() override
    {
        app::ResetSharedState();
        hex = hexgen::MakeSampleHex(hexgen::SampleShape{.records = Records});
        hexPath = folder.File("prog.hex");
        settingsPath = folder.File("Loader.INI");
        WriteBytes(hexPath, hex);
    }
    void TearDown() override
    {
        form.reset();
        app::ResetSharedState();
    }

    // The settings file that maps COM1, the saved port, to the target's device.
    std::string Settings(const std::string& device) const
    {
        return "[Setup]\r\nPort=COM1\r\n[Ports]\r\nCOM1=" + device + "\r\n";
    }

    void CreateWindow()
    {
        app::TProgramSite site;
        site.executablePath = folder.File("downloader");
        site.firstArgument = hexPath;
        site.applyPortMap = [this](const serial::PortMap& map) { port.SetPortMap(map); };
        form = std::make_unique<app::TMainWindow>(port, std::move(site));
    }

    TempFolder folder;
    std::string hex;
    std::string hexPath;
    std::string settingsPath;
    serial::ComPort port;
    std::unique_ptr<app::TMainWindow> form;
};

TEST_P(FaultMatrix, RunEndsAsItsRowSaysAndTheNextWriteSucceeds)
{
    const FaultRow& row = GetParam();
    bootsim::Options options;
    options.sessionLimit = 60s;
    row.fault(options);
    bootsim::Simulator target(options);
    target.Start();
    const std::string settings = Settings(target.SlavePath());
    WriteBytes(settingsPath, settings);

    std::unique_ptr<PortHolder> holder;
    if (row.scene == Scene::PortHeldElsewhere) {
        holder = std::make_unique<PortHolder>(target.SlavePath());
        ASSERT_TRUE(holder->Holds());
    }
    // A file without write permission is one that the save refuses, even for root.
    if (row.scene == Scene::SettingsReadOnlyAtClose)
        fs::permissions(settingsPath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    CreateWindow();
    MessageBoxWatcher boxes;

    // The test's hand on the window during the run. A timer of zero interval is due
    // in every event pump, so the hand gets each pump of the run, also the two of an
    // exchange that the run passes through in microseconds.
    std::optional<Clock::time_point> searchSeen, cancelledAt;
    bool acted = false;
    bool closedByHand = false;
    // True once the search has gone on for SearchBeforeCancel; the cancel comes then.
    const auto searchedAWhile = [&] {
        if (form->Edit2->text() != "Press RESET on the Target PIC.")
            return false;
        if (!searchSeen)
            searchSeen = Clock::now();
        if (Clock::now() - *searchSeen < SearchBeforeCancel)
            return false;
        cancelledAt = Clock::now();
        return true;
    };
    // The pulse timer is on only inside a pulse wait; the first comes before any message.
    const auto inFirstPulse = [&] { return form->Timer1->Enabled() && form->Edit2->text().isEmpty(); };
    const auto inFinalPulse = [&] {
        return form->Timer1->Enabled() && form->Edit2->text() == "File Written Correctly.";
    };
    const auto closeWindow = [&] {
        form->close();
        closedByHand = true;
    };
    // The user picks the item below COM1 with the arrow key, as from the keyboard.
    const auto pickNextPort = [&] {
        form->ComboBox2->setFocus();
        QTest::keyClick(form->ComboBox2, Qt::Key_Down);
    };
    QTimer hand;
    hand.setInterval(0);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (acted || !app::Busy)
            return;
        switch (row.scene) {
        case Scene::CancelWhileSearching:
            if (!searchedAWhile())
                return;
            QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
            break;
        case Scene::CloseInsideTheOpening:
            // The run's first pump is the one that opens the port: no device is held yet.
            if (port.HoldsPort())
                return;
            closeWindow();
            break;
        case Scene::CloseDuringTheFirstPulse:
            if (!closedByHand) {
                if (inFirstPulse())
                    closeWindow();
                return;
            }
            if (!searchedAWhile())
                return;
            QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
            break;
        case Scene::CloseDuringTheFinalPulse:
            if (!inFinalPulse())
                return;
            closeWindow();
            break;
        case Scene::PickWhileSearching:
            if (!searchedAWhile())
                return;
            pickNextPort();
            break;
        case Scene::PickWhileWriting:
            if (target.Stats().packets < 3)
                return;
            pickNextPort();
            break;
        case Scene::PickDuringTheFirstPulse:
            if (!inFirstPulse())
                return;
            pickNextPort();
            break;
        case Scene::PickDuringTheFinalPulse:
            if (!inFinalPulse())
                return;
            pickNextPort();
            break;
        case Scene::PauseBetweenExchanges:
            if (target.Stats().packets < 3)
                return;
            std::this_thread::sleep_for(HostPause);
            break;
        case Scene::HexDeleted: fs::remove(hexPath); break;
        case Scene::HexReplacedByFifo:
            // Opened without blocking and refused: no writer ever comes.
            fs::remove(hexPath);
            if (::mkfifo(hexPath.c_str(), 0600) != 0)
                ADD_FAILURE() << "mkfifo " << hexPath;
            break;
        case Scene::HexReplacedByFolder:
            // Root reads a file whatever its mode; a folder in its place opens but
            // is no file to read, for every user.
            fs::remove(hexPath);
            fs::create_directory(hexPath);
            break;
        default: return;
        }
        acted = true;
    });
    hand.start();

    const auto descriptorsBefore = OpenDescriptors();
    const Clock::time_point startedAt = Clock::now();
    form->show();
    // The start-up and its download run in one event of the loop: once start-up has
    // created the settings object, the run has returned. A window closed during the
    // run has released that object, and goes from the screen when the run has returned.
    ASSERT_TRUE(WaitFor([&] { return app::IniFile != nullptr || (closedByHand && !form->isVisible()); },
                        RunLimit * 2))
        << "start-up did not run";
    const auto took = Clock::now() - startedAt;
    hand.stop();
    if (row.scene == Scene::SettingsReadOnlyAtClose) {
        form->close();
        QApplication::processEvents();
    }

    EXPECT_EQ(form->Edit2->text().toStdString(), row.message);
    EXPECT_EQ(form->ProgressBar1->value(), row.progress);
    EXPECT_FALSE(app::Busy);
    EXPECT_FALSE(port.HoldsPort());
    EXPECT_GE(took, row.atLeast);
    EXPECT_LE(took, RunLimit);
    if (row.scene == Scene::CancelWhileSearching) {
        ASSERT_TRUE(cancelledAt.has_value()) << "the search never came to the cancel";
    }
    if (cancelledAt) {
        EXPECT_LE(Clock::now() - *cancelledAt, CancelLimit);
    }
    if (closedByHand) {
        EXPECT_FALSE(form->isVisible()) << "the window goes once the run has returned";
        EXPECT_EQ(app::IniFile, nullptr);
        EXPECT_EQ(ReadBytes(settingsPath), settings) << "shutdown saves the port it found";
    }
    EXPECT_EQ(app::CurrentSetup.Port, row.nextPort);
    if (row.scene != Scene::Plain && row.scene != Scene::SettingsReadOnlyAtClose &&
        row.scene != Scene::PortHeldElsewhere) {
        EXPECT_TRUE(acted) << "the run gave the test no event pump to act in";
    }
    const std::vector<std::string> expectedBoxes =
        row.errorBox.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{Substituted(row.errorBox, settingsPath)};
    EXPECT_EQ(boxes.Texts(), expectedBoxes);
    if (row.scene == Scene::SettingsReadOnlyAtClose) {
        EXPECT_EQ(ReadBytes(settingsPath), settings) << "a refused save leaves the file as it was";
    }
    EXPECT_EQ(Opened(descriptorsBefore, OpenDescriptors()), (Descriptors{}))
        << "the run left a descriptor open";
    row.targetSaw(target.Stats());

    // The next Write, with the file back and a faultless target, runs as usual.
    holder.reset();
    // The file back as a regular one: a folder or a FIFO in its place goes first.
    if (fs::exists(fs::symlink_status(hexPath)) && !fs::is_regular_file(fs::symlink_status(hexPath)))
        fs::remove(hexPath);
    WriteBytes(hexPath, hex);
    bootsim::Options faultlessOptions;
    faultlessOptions.sessionLimit = 60s;
    bootsim::Simulator faultless(faultlessOptions);
    faultless.Start();
    serial::PortMap map;
    map.Assign(row.nextPort, faultless.SlavePath());
    if (std::string(row.nextPort) != "COM1")
        map.Assign("COM1", folder.File("no-such-device"));
    port.SetPortMap(map);
    // A closed window is still there, as the program is until its handler returns.
    form->BitBtn1->click();
    EXPECT_EQ(form->Edit2->text(), "File Written Correctly.");
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_FALSE(app::Busy);
    EXPECT_EQ(faultless.Stats().words, WordsSent);
    EXPECT_EQ(faultless.Stats().errors, 0u);
}

void SearchWentOn(const bootsim::Counters& seen)
{
    EXPECT_GE(seen.searches, 2u);
    EXPECT_EQ(seen.packets, 0u);
}

void WholeImageStored(const bootsim::Counters& seen)
{
    EXPECT_EQ(seen.words, WordsSent);
    EXPECT_EQ(seen.errors, 0u);
}

// The write packets the target received: the run sends no packet after the one that
// failed and retries nothing.
std::function<void(const bootsim::Counters&)> PacketsReceived(std::size_t count)
{
    return [count](const bootsim::Counters& seen) { EXPECT_EQ(seen.packets, count); };
}

const std::string CancelledSearch = "Search for bootloader Cancelled.";
const std::string Failed = "Write Failed.";
const std::string Written = "File Written Correctly.";
const std::string Cancelled = "Write Cancelled.";

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::Values(
    FaultRow{"TargetNeverAnswersTheSearch", [](bootsim::Options& o) { o.silent = true; },
             Scene::CancelWhileSearching, CancelledSearch, 0, "", Pulse + SearchBeforeCancel, SearchWentOn},
    FaultRow{"WrongSearchByte", [](bootsim::Options& o) { o.wrongSearchByte = true; },
             Scene::CancelWhileSearching, CancelledSearch, 0, "", Pulse + SearchBeforeCancel, SearchWentOn},
    FaultRow{"WrongReplyToTheFifthPacket", [](bootsim::Options& o) { o.wrongReplyTo = 5; },
             Scene::Plain, Failed, 25, "", Pulse, PacketsReceived(5)},
    FaultRow{"OneByteReply", [](bootsim::Options& o) { o.shortReplyTo = 5; },
             Scene::Plain, Failed, 25, "", Pulse, PacketsReceived(5)},
    FaultRow{"LateReply", [](bootsim::Options& o) { o.lateReplyTo = 5; },
             Scene::Plain, Failed, 25, "", Pulse + ReplyLimit, PacketsReceived(5)},
    // The noise goes out once the host has been quiet for 200 ms after an answer,
    // which happens only while the test's handler holds the run for 500 ms in the
    // event pump that opens an exchange: the noise is on the line before that
    // exchange purges it, never inside an exchange. The row proves that stray bytes
    // between exchanges are dropped by the purge and the image still arrives whole.
    FaultRow{"NoiseBetweenExchanges",
             [](bootsim::Options& o) {
                 o.noise = true;
                 o.noisePause = 200ms;
             },
             Scene::PauseBetweenExchanges, Written, 0, "", Pulse + HostPause,
             [](const bootsim::Counters& seen) {
                 EXPECT_GT(seen.noiseSent, 0u) << "the pause brought no noise";
                 WholeImageStored(seen);
             }},
    FaultRow{"ExtraBytesAfterEveryReply", [](bootsim::Options& o) { o.extraBytes = true; },
             Scene::Plain, Written, 0, "", Pulse, WholeImageStored},
    // The 11th packet goes to a line that is gone: it fails at its read limit at line 12.
    FaultRow{"TargetVanishesAfterTheTenthPacket", [](bootsim::Options& o) { o.vanishAfter = 10; },
             Scene::Plain, Failed, 50, "", Pulse + ReplyLimit, PacketsReceived(10)},
    FaultRow{"NoReplyToTheEndCommand", [](bootsim::Options& o) { o.noEndReply = true; },
             Scene::Plain, Failed, 100, "", Pulse + EndReplyLimit, WholeImageStored},
    FaultRow{"HexFileDeletedAfterStartup", NoFault, Scene::HexDeleted, "Writing.", 0,
             "File not found.", Pulse, PacketsReceived(0)},
    FaultRow{"HexFileReplacedByFifo", NoFault, Scene::HexReplacedByFifo, "Writing.", 0,
             "File access denied.", Pulse, PacketsReceived(0)},
    FaultRow{"HexFileUnreadable", NoFault, Scene::HexReplacedByFolder, "Writing.", 0,
             "File access denied.", Pulse, PacketsReceived(0)},
    FaultRow{"SettingsFileReadOnlyAtClose", NoFault, Scene::SettingsReadOnlyAtClose, Written, 0,
             "Unable to write to $INI.", Pulse, WholeImageStored},
    FaultRow{"PortHeldByAnotherProcess", NoFault, Scene::PortHeldElsewhere, "Open port ERROR.", 0, "", 0ms,
             [](const bootsim::Counters& seen) { EXPECT_EQ(seen.searches, 0u); }},
    // Shutdown found no port to close; the port opens after it and the run goes on
    // to the end with it, once: one end command, no second download.
    FaultRow{"WindowClosedInsideThePortOpening", NoFault, Scene::CloseInsideTheOpening, Written, 0, "", Pulse,
             [](const bootsim::Counters& seen) {
                 WholeImageStored(seen);
                 EXPECT_EQ(seen.ends, 1u);
             }},
    // Shutdown closed the port before the search: not one byte reaches the target.
    FaultRow{"WindowClosedDuringTheFirstPulse", NoFault, Scene::CloseDuringTheFirstPulse, CancelledSearch, 0, "",
             Pulse + SearchBeforeCancel,
             [](const bootsim::Counters& seen) {
                 EXPECT_EQ(seen.searches, 0u);
                 EXPECT_EQ(seen.packets, 0u);
             }},
    FaultRow{"WindowClosedDuringTheFinalPulse", NoFault, Scene::CloseDuringTheFinalPulse, Cancelled, 0, "",
             Pulse * 2, WholeImageStored},
    // A pick cancels the run, which goes on with the port it opened; the next Write opens COM2.
    FaultRow{"PortPickedWhileSearching", [](bootsim::Options& o) { o.silent = true; }, Scene::PickWhileSearching,
             CancelledSearch, 0, "", Pulse + SearchBeforeCancel, SearchWentOn, "COM2"},
    // Picked in the pump of the fourth record: it and the fifth still go, then no more.
    FaultRow{"PortPickedWhileWriting", NoFault, Scene::PickWhileWriting, Cancelled, 0, "", Pulse,
             [](const bootsim::Counters& seen) {
                 EXPECT_EQ(seen.packets, 5u);
                 EXPECT_EQ(seen.ends, 0u);
             },
             "COM2"},
    // Before the search the cancel is forgotten: the whole image goes.
    FaultRow{"PortPickedDuringTheFirstPulse", NoFault, Scene::PickDuringTheFirstPulse, Written, 0, "", Pulse,
             WholeImageStored, "COM2"},
    FaultRow{"PortPickedDuringTheFinalPulse", NoFault, Scene::PickDuringTheFinalPulse, Cancelled, 0, "", Pulse * 2,
             WholeImageStored, "COM2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
