// Start-up: where the settings file is, the HEX path and its file-name part, the
// automatic Write, the first activation only, and the focus on Cancel.
#include "AppTestSupport.h"

#include "settings/AppPaths.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

namespace apptest {
namespace {

using app::CurrentSetup;

TEST(AppPaths, DirectoryOfTheExecutableEndsInASlash)
{
    // Keeps everything up to and including the last '/': "/opt/dl/downloader" gives "/opt/dl/",
    // "/downloader" gives "/", and a name with no '/' gives "".
    EXPECT_EQ(settings::ProgramFolder("/opt/dl/downloader"), "/opt/dl/");
    EXPECT_EQ(settings::ProgramFolder("/downloader"), "/");
    EXPECT_EQ(settings::ProgramFolder("downloader"), "");
}

TEST(AppPaths, ExecutablePathIsThisProgram)
{
    const std::string path = settings::ExecutablePath();
    // The test binary is app_tests, so the file-name part of the running program's path must be
    // that.
    EXPECT_EQ(settings::FileNamePart(path), "app_tests");
    EXPECT_TRUE(settings::IsExistingFile(path));
}

TEST_F(WindowTest, ExecutableInTheRootPlacesTheSettingsFileThere)
{
    app::TProgramSite site;
    site.executablePath = "/downloader";
    // The site gives the window a chosen executable path and system roots in place of the
    // program's real ones.
    site.systemRoots = NoConsoleRoots();
    form = std::make_unique<app::TMainWindow>(port, std::move(site));
    form->show();
    // The settings object exists only after start-up, which runs once the shown window is
    // activated.
    ASSERT_TRUE(WaitFor([] { return app::IniFile != nullptr; }));
    EXPECT_EQ(app::AppDir, "/");
    // The settings file name is the program folder plus Loader.INI: "/" + "Loader.INI".
    EXPECT_EQ(app::IniFile->FileName(), "/Loader.INI");
    app::IniFile.reset();  // nothing may be written into the real root
}

// Without the executable's own path there is no place for the settings file: the
// window says so, runs with the defaults, and writes no file anywhere, the working
// folder included.
TEST_F(WindowTest, UnknownOwnPathRunsWithDefaultsAndSavesNothing)
{
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    const fs::path before = fs::current_path();
    // The working folder becomes the test folder, so a settings file written relative to it would
    // be the Loader.INI checked at the end.
    fs::current_path(folder.Path());
    MessageBoxWatcher boxes;
    app::TProgramSite site;
    site.firstArgument = folder.File("prog.hex");
    site.systemRoots = NoConsoleRoots();
    form = std::make_unique<app::TMainWindow>(port, std::move(site));
    form->show();
    const bool ran = WaitFor([this] { return port.opened.size() == 1; });
    // Restored before the ASSERT, so a failed wait does not leave the process in the test folder.
    fs::current_path(before);
    ASSERT_TRUE(ran) << "the automatic Write did not run";
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                                 "Unable to find the program's own folder; the settings are not saved."});
    // With no settings read, the run uses the default port COM1.
    EXPECT_EQ(port.opened, std::vector<std::string>{"COM1"});
    EXPECT_EQ(CurrentSetup.Port, "COM1");

    // A port edit before the close must still write nothing and show no second message box.
    form->ComboBox2->setEditText("COM4");
    CloseWindow();
    EXPECT_EQ(boxes.shown.size(), 1u) << "the close has no save to fail";
    EXPECT_FALSE(fs::exists(folder.File("Loader.INI")));
}

// argv as the shell gives it: the first argument that is not empty is the HEX path,
// as an empty quoted argument does not count on the original platform.
struct ArgvCase {
    const char* name;
    std::vector<std::string> argv;  // argv[0] first
    std::string firstArgument;
};

void PrintTo(const ArgvCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirstArgumentOfArgv : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(FirstArgumentOfArgv, IsTheHexPath)
{
    std::vector<std::string> arguments = GetParam().argv;
    std::vector<char*> argv;
    // Copies are kept in arguments so that data() gives writable char pointers that stay valid
    // while argv is used.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // argv ends with a null pointer as main receives it, but the count passed below covers the
    // strings only.
    argv.push_back(nullptr);
    EXPECT_EQ(settings::FirstArgument(static_cast<int>(arguments.size()), argv.data()),
              GetParam().firstArgument);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstArgumentOfArgv,
    ::testing::Values(ArgvCase{"None", {"downloader"}, ""}, ArgvCase{"One", {"downloader", "a.hex"}, "a.hex"},
                      ArgvCase{"FurtherArgumentsIgnored", {"downloader", "a b.hex", "c.hex"}, "a b.hex"},
                      ArgvCase{"EmptyFirstSkipped", {"downloader", "", "a.hex"}, "a.hex"},
                      ArgvCase{"SeveralEmptySkipped", {"downloader", "", "", "a.hex"}, "a.hex"},
                      ArgvCase{"OnlyEmpty", {"downloader", ""}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgumentCase {
    const char* name;
    std::string argument;  // "@" stands for the test's folder
    std::string shownName;
    bool fileFound;
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

class HexArgument : public WindowTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(HexArgument, FileNameShownAndWriteStartsOnlyForAnExistingFile)
{
    const ArgumentCase& row = GetParam();
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    // A folder whose name ends in .hex shows that a name alone does not make FileFound true.
    fs::create_directory(folder.File("dir.hex"));
    std::string argument = row.argument;
    // The first '@' is replaced by the test folder, so "@/prog.hex" becomes that folder's path
    // followed by "/prog.hex".
    if (const auto at = argument.find('@'); at != std::string::npos)
        argument.replace(at, 1, folder.Path().string());

    Start(argument);
    // The shown name is the part after the last '/': "@/" shows "", and a backslash path shows
    // whole because '\' is no separator.
    EXPECT_EQ(form->Edit1->text().toStdString(), row.shownName);
    // HexFileName keeps the argument exactly as given, whatever the shown name is.
    EXPECT_EQ(app::HexFileName, argument);
    EXPECT_EQ(app::FileFound, row.fileFound);
    if (row.fileFound) {
        // The automatic Write reached the run: it opened the selected port.
        EXPECT_EQ(port.opened, std::vector<std::string>{"COM1"});
    } else {
        EXPECT_EQ(form->Edit2->text().toStdString(), "Cannot Read HEX file.");
        EXPECT_TRUE(port.opened.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HexArgument,
                         ::testing::Values(ArgumentCase{"NoArgument", "", "", false},
                                           ArgumentCase{"MissingFile", "@/missing.hex", "missing.hex", false},
                                           ArgumentCase{"Directory", "@/dir.hex", "dir.hex", false},
                                           ArgumentCase{"TrailingSlash", "@/", "", false},
                                           ArgumentCase{"BackslashIsNoSeparator", "C:\\My Files\\a.hex",
                                                        "C:\\My Files\\a.hex", false},
                                           ArgumentCase{"ExistingFile", "@/prog.hex", "prog.hex", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, RelativeHexPathIsTakenFromTheWorkingFolder)
{
    WriteBytes(folder.File("rel.hex"), ":00000001FF\n");
    const fs::path before = fs::current_path();
    fs::current_path(folder.Path());
    // Start runs the start-up while the test folder is the working folder, so the relative name is
    // found there and kept relative.
    Start("rel.hex");
    fs::current_path(before);
    EXPECT_EQ(app::HexFileName, "rel.hex");
    EXPECT_TRUE(app::FileFound);
}

TEST_F(WindowTest, WriteUsesTheSavedPortAndEveryLaterWriteToo)
{
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM3\r\n");
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    Start(folder.File("prog.hex"));
    // The port here does not report Opened, so the automatic Write stops at the open error; the
    // click then opens COM3 a second time.
    EXPECT_EQ(form->Edit2->text().toStdString(), "Open port ERROR.");
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(port.opened, (std::vector<std::string>{"COM3", "COM3"}));
}

TEST_F(WindowTest, HexFileThatAppearsAfterStartupIsNotSeen)
{
    const std::string later = folder.File("later.hex");
    Start(later);
    WriteBytes(later, ":00000001FF\n");
    // Cleared so that the message checked below can only come from this click.
    form->Edit2->clear();
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    // FileFound was settled at start-up while the file was missing, so a file written later is
    // still not read.
    EXPECT_EQ(form->Edit2->text().toStdString(), "Cannot Read HEX file.");
    EXPECT_TRUE(port.opened.empty());
}

TEST_F(WindowTest, StartupRunsAtTheFirstActivationOnly)
{
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    Create(folder.File("prog.hex"));
    EXPECT_EQ(app::IniFile, nullptr) << "creating the window runs no start-up";
    form->show();
    ASSERT_TRUE(WaitFor([this] { return port.opened.size() == 1; }));
    // After the start-up, BitBtn2 holds the focus.
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtn2) << "the focus starts on Cancel";

    // Another window of the program takes the focus and gives it back; the window
    // is minimised and restored; a message box comes and goes.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow(); }));
    other.close();
    form->activateWindow();
    ASSERT_TRUE(WaitFor([this] { return form->isActiveWindow(); }));
    form->showMinimized();
    form->showNormal();
    form->activateWindow();
    {
        MessageBoxWatcher boxes;
        QMessageBox::information(form.get(), "x", "y");
    }
    form->activateWindow();
    // Gives the activation events queued by the steps above time to arrive before the single open
    // is checked.
    QTest::qWait(50);
    // Still one open: none of the later activations ran the start-up again.
    EXPECT_EQ(port.opened.size(), 1u);
}

// The desktop of a program started minimized: the window is shown, but the platform
// gives it no activation until the user picks it. Qt's test platforms activate every
// window they show, so until then this withholds the activation and the focus.
class WithheldActivation : public QObject {
public:
    // The filter sits on the whole application, so it sees events for every object, not only for
    // the window.
    explicit WithheldActivation(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    // Removing the filter in the destructor ends the withholding when the object goes out of
    // scope.
    ~WithheldActivation() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto* widget = qobject_cast<QWidget*>(watched);
        // Only widgets whose top-level window is the held window are filtered; all others pass.
        if (!widget || widget->window() != &window_)
            return false;
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::ActivationChange:
        // Returning true drops these events, so the window gets neither activation nor focus.
        case QEvent::FocusIn: return true;
        default: return false;
        }
    }

private:
    QWidget& window_;
};

TEST_F(WindowTest, StartedMinimizedReadsNoSettingsAndStartsNoDownloadBeforeTheFirstActivation)
{
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM3\r\n");
    WriteBytes(folder.File("prog.hex"), ":00000001FF\n");
    Create(folder.File("prog.hex"));
    // Non-blocking, so the read below returns at once with -1 when no event was queued.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_OPEN reports every open of a file in the test folder, the settings file and the HEX file
    // included.
    ASSERT_GE(::inotify_add_watch(watch, folder.Path().c_str(), IN_OPEN), 0);
    {
        WithheldActivation desktop(*form);
        form->showMinimized();
        // Leaves 300 ms in which any start-up set off by showing the window would have run.
        QTest::qWait(300);
        EXPECT_TRUE(form->isMinimized());
    }
    alignas(inotify_event) char events[4096];
    const ssize_t seen = ::read(watch, events, sizeof events);
    ::close(watch);
    // A read that returns more than 0 holds at least one open event.
    EXPECT_LE(seen, 0) << "the settings file or the HEX file was opened before the first activation";
    EXPECT_EQ(app::IniFile, nullptr);
    EXPECT_EQ(CurrentSetup.Port, "");
    EXPECT_TRUE(port.opened.empty()) << "a download started before the first activation";
    EXPECT_TRUE(form->Edit2->text().isEmpty());

    // The user picks the window: another one had the activation, the window takes it.
    QWidget other;
    other.show();
    // Another window holds the activation first, so the calls below make the held window take it.
    ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow(); }));
    form->showNormal();
    form->activateWindow();
    ASSERT_TRUE(WaitFor([this] { return port.opened.size() == 1; }))
        << "the first activation ran no start-up";
    EXPECT_EQ(port.opened, std::vector<std::string>{"COM3"});
    // COM3 comes from the settings read at this activation, and the open then fails.
    EXPECT_EQ(form->Edit2->text(), "Open port ERROR.");
}

TEST_F(WindowTest, StartupSelectsThePortWithoutAChangeEvent)
{
    WriteBytes(SettingsPath(), "[Setup]\r\nPort=COM6\r\n");
    Start();
    EXPECT_EQ(form->ComboBox2->currentText(), "COM6");
    // The check expects CancelRequested to stay false, so the start-up's own selection of COM6
    // must not be handled as a port change.
    EXPECT_FALSE(app::CancelRequested) << "the program's own selection is no port change";
    EXPECT_FALSE(app::Busy);
}

}  // namespace
}  // namespace apptest
