// The main window: layout of the controls, the command and key routing, start-up,
// shutdown, and the Host side of the download run (messages, progress, pumps, pulse).
#include "app/MainForm.h"

#include "settings/AppPaths.h"
#include "app/ButtonImages.h"
#include "app/ErrorBox.h"
#include "settings/IniFile.h"
#include "app/KeyRouting.h"
#include "app/PortSelector.h"
#include "settings/PortSettings.h"
#include "app/SegmentedProgressBar.h"
#include "settings/SettingsLocation.h"
#include "app/SharedState.h"
#include "serial/PrintableText.h"
#include "serial/network/NetworkName.h"
#include "download/HexFile.h"
#include "download/RunError.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <iostream>

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr const char* WindowCaption = "Quenlow Downloader";
constexpr auto PulseInterval = 250ms;
constexpr int ClientWidth = 240;
constexpr int ClientHeight = 144;
constexpr int FontPixels = 11;        // 8 points at 96 dots per inch
constexpr int MessageFontPixels = 12;  // 9 points
constexpr int ItemHeight = 13;
// A pump ends when a round handles nothing; the bound keeps a source that is always
// ready (a zero-interval timer) from holding the run.
constexpr int MaxPumpRounds = 64;

const QColor Navy(0, 0, 128);

constexpr const char* InformationTip =
    "Information Window. Presents various warnings, errors, or confirmations.";

constexpr std::array<const char*, 6> PortNames{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
// A saved port that names a device (a Linux user's choice) is kept as it stands.
constexpr std::string_view DevicePathPrefix = "/dev/";

QFont WindowFont(int pixels, bool bold)
{
    QFont font;
    // The original face first; where it is missing, a close sans face of similar width.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QString FromBytes(std::string_view text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TMainForm::HandlerScope::HandlerScope(TMainForm& form) : form_(form)
{
    ++form_.handlerDepth_;
}

TMainForm::HandlerScope::~HandlerScope()
{
    if (--form_.handlerDepth_ == 0 && form_.closeDeferred_) {
        form_.closeDeferred_ = false;
        form_.closing_ = true;
        form_.close();
    }
}

TMainForm::TMainForm(serial::Port& port, TProgramSite site)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      site_(std::move(site)),
      engine_(static_cast<download::Host&>(*this), port, RunState)
{
    setWindowTitle(QString::fromLatin1(WindowCaption));
    setWindowIcon(WindowIcon());
    setFont(WindowFont(FontPixels, false));
    setFixedSize(ClientWidth, ClientHeight);
    CreateControls();
    ConnectHandlers();
    keyRouter_ = new TKeyRouter(
        TKeyTargets{this, ComboBox2, BitBtn1, BitBtn2, BitBtn3},
        [this](int& key, Qt::KeyboardModifiers shift) { FormKeyDown(this, key, shift); },
        // A new input: a text change of an earlier one says nothing of a pick it makes.
        [this] { portChangedByThisInput_ = false; });
    qApp->installEventFilter(keyRouter_);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TMainForm::~TMainForm()
{
    qApp->removeEventFilter(keyRouter_);
}

void TMainForm::CreateControls()
{
    Label1 = new QLabel(QStringLiteral("HEX file to download"), this);
    // A fallback face may be wider than the original: the labels grow as they would
    // with automatic sizing, Label1 from its left edge, Label2 about its centre.
    Label1->setGeometry(8, 8, std::max(99, Label1->sizeHint().width()), 13);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setLineWidth(1);
    Bevel1->setGeometry(0, 0, 241, 105);
    Bevel1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Bevel1->lower();

    Label2 = new QLabel(QStringLiteral("Serial Port"), this);
    Label2->setAlignment(Qt::AlignCenter);
    const int label2Width = std::max(48, Label2->sizeHint().width());
    Label2->setGeometry(176 + 24 - label2Width / 2, 8, label2Width, 13);

    const QColor face = palette().color(QPalette::Window);

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(8, 32, 161, 21);
    Edit1->setReadOnly(true);
    Edit1->setFrame(false);
    Edit1->setFocusPolicy(Qt::ClickFocus);
    Edit1->setFont(WindowFont(FontPixels, true));
    QPalette edit1Colours = Edit1->palette();
    edit1Colours.setColor(QPalette::Base, face);
    edit1Colours.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    Edit1->setPalette(edit1Colours);
    Edit1->setToolTip(QStringLiteral("File to be downloaded to the PICmicro."));

    ComboBox2 = new TPortSelector(this, site_.listDevices, [this](bool on) { selectingPort_ = on; });
    ComboBox2->setGeometry(176, 24, 57, 21);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    QStringList names;
    for (const char* name : PortNames)
        names << QString::fromLatin1(name);
    ComboBox2->addItems(names);
    for (int i = 0; i < ComboBox2->count(); ++i)
        ComboBox2->setItemData(i, QSize(0, ItemHeight), Qt::SizeHintRole);
    ComboBox2->setMaxVisibleItems(static_cast<int>(PortNames.size()));
    ComboBox2->setCurrentIndex(0);
    auto* completer = new QCompleter(names, ComboBox2);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    ComboBox2->setCompleter(completer);
    ComboBox2->setToolTip(QStringLiteral("Serial Port where the bootloader is attached."));

    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(8, 64, 225, 17);
    Edit2->setReadOnly(true);
    Edit2->setFrame(false);
    Edit2->setFocusPolicy(Qt::ClickFocus);
    Edit2->setFont(WindowFont(MessageFontPixels, true));
    Edit2->setTextMargins(0, 0, 0, 0);
    QPalette edit2Colours = Edit2->palette();
    edit2Colours.setColor(QPalette::Base, face);
    edit2Colours.setColor(QPalette::Text, Navy);
    Edit2->setPalette(edit2Colours);
    Edit2->setToolTip(QString::fromLatin1(InformationTip));

    ProgressBar1 = new TSegmentedProgressBar(this);
    ProgressBar1->setGeometry(8, 80, 225, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    ProgressBar1->setToolTip(QStringLiteral("Progress bar"));

    const QSize glyph(GlyphSize, GlyphSize);
    BitBtn2 = new QPushButton(CancelGlyph(), QStringLiteral("Cancel"), this);
    BitBtn2->setGeometry(88, 112, 65, 25);
    BitBtn2->setIconSize(glyph);
    BitBtn2->setToolTip(QStringLiteral("Cancel download to the PIC"));

    BitBtn3 = new QPushButton(CloseGlyph(), QStringLiteral("&Close"), this);
    BitBtn3->setGeometry(168, 112, 65, 25);
    BitBtn3->setIconSize(glyph);
    BitBtn3->setToolTip(QStringLiteral("Exit the Downloader"));

    BitBtn1 = new QPushButton(WriteGlyph(), QStringLiteral("Write"), this);
    BitBtn1->setGeometry(8, 112, 65, 25);
    BitBtn1->setIconSize(glyph);
    BitBtn1->setDefault(true);
    BitBtn1->setToolTip(QStringLiteral("Download Code to the Target PIC"));

    for (QPushButton* button : {BitBtn2, BitBtn3, BitBtn1})
        button->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, ComboBox2);
    setTabOrder(ComboBox2, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    BitBtn2->setFocus();

    Timer1 = std::make_unique<TPulseTimer>(PulseInterval);
}

void TMainForm::ConnectHandlers()
{
    connect(BitBtn1, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn1Click(BitBtn1); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn2Click(BitBtn2); }); });
    // The close button has no handler of its own: it closes the window like the close box.
    connect(BitBtn3, &QPushButton::clicked, this, [this] { close(); });

    // Every change the user makes: a typed, deleted or pasted text, an inline
    // completion, a pick of another item from the list. A position that the program
    // selects emits none of these.
    connect(ComboBox2->lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (selectingPort_)
            return;
        portChangedByThisInput_ = true;
        RunGuarded([this] { ComboBox2Change(ComboBox2); });
    });
    // A pick from the list, by click or arrow key, counts once even when it leaves the
    // text as it was: clicking the port already shown still cancels a run. Enter on the
    // open list takes only an item the arrows moved to whose text differs: the text
    // change has then run the port change, once.
    connect(ComboBox2, &QComboBox::activated, this, [this] {
        if (!portChangedByThisInput_)
            RunGuarded([this] { ComboBox2Change(ComboBox2); });
        portChangedByThisInput_ = false;
    });

    Timer1->OnTimer = [this] { RunGuarded([this] { Timer1Timer(Timer1.get()); }); };

    // The button that Enter presses is drawn as the default one: the focused
    // button, or Write while the focus is elsewhere.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || now->window() != this)
            return;
        const bool onButton = now == BitBtn1 || now == BitBtn2 || now == BitBtn3;
        for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3})
            button->setDefault(onButton ? button == now : button == BitBtn1);
    });
}

// --- Operations of the download ---

void TMainForm::Programing(const std::string& path)
{
    engine_.Programing(path);
}

bool TMainForm::Communication(std::uint8_t command, const std::string& line)
{
    return engine_.Communication(command, line);
}

bool TMainForm::OpenCom(const std::string& name)
{
    return engine_.OpenCom(name);
}

void TMainForm::CloseCom()
{
    engine_.CloseCom();
}

// --- Start-up and shutdown ---

void TMainForm::FormActivate(QObject*)
{
    HandlerScope scope(*this);
    Busy = false;
    setWindowTitle(QString::fromLatin1(WindowCaption));
    AppDir = settings::ProgramFolder(site_.executablePath);

    // Beside the executable, or in the user's folder for an installed copy.
    const settings::SettingsLocation location = settings::FindSettingsLocation(site_.executablePath);
    const std::string& settingsPath = location.path;
    settings::PortSettings saved;
    saved.port = PortNames[0];
    if (settingsPath.empty()) {
        // No place for the file: the defaults hold, and with no settings object
        // shutdown writes nothing anywhere.
        IniFile.reset();
        ShowErrorBox(settings::NoProgramFolderText);
    } else {
        IniFile = std::make_unique<settings::TIniFile>(settingsPath, location.folderToMake);
        // A FIFO, a device or a huge file is never read; the defaults hold, as without a file.
        settings::PortSettings read = settings::ReadPortSettings(*IniFile);
        if (read.file == settings::FileState::Read)
            saved = std::move(read);
        else if (const std::string problem = settings::SettingsFileProblem(settingsPath, read.file);
                 !problem.empty())
            PrintDiagnostic("downloader: " + problem);
    }
    CurrentSetup.Port = saved.port.value_or("");
    portMap_ = saved.ports;
    if (site_.applyPortMap)
        site_.applyPortMap(saved.ports);

    if (!site_.firstArgument.empty())
        HexFileName = site_.firstArgument;
    Edit1->setText(FromBytes(settings::FileNamePart(site_.firstArgument)));
    Edit1->setCursorPosition(0);

    // One of the six names, exactly so written, selects its item; a saved device path
    // or network port name is shown as it stands; anything else gives COM1.
    const auto named = std::find(PortNames.begin(), PortNames.end(), CurrentSetup.Port);
    if (named != PortNames.end()) {
        SelectPort(static_cast<int>(named - PortNames.begin()));
    } else if (CurrentSetup.Port.starts_with(DevicePathPrefix) || serial::IsNetworkPortName(CurrentSetup.Port)) {
        SelectPort(0);
        ShowPortText(CurrentSetup.Port);
    } else {
        SelectPort(0);
        CurrentSetup.Port = PortNames[0];
    }

    PumpEvents();
    FileFound = settings::IsExistingFile(HexFileName);
    // A close that came during the pump has run shutdown: no download after it.
    if (closeDeferred_)
        return;
    BitBtn1Click(this);
}

void TMainForm::FormCloseQuery(QObject*, bool& CanClose)
{
    CancelRequested = true;
    // A second close finds the settings object released and saves nothing again.
    std::string failure;
    if (IniFile) {
        try {
            IniFile->WriteString("Setup", "Port", CurrentSetup.Port);
        } catch (const settings::IniWriteError& error) {
            failure = error.what();
        }
        IniFile.reset();
    }
    CloseCom();
    CanClose = true;
    // The close goes ahead after the report, so an unwritable file never keeps the window open.
    if (!failure.empty())
        ShowErrorBox(failure);
}

bool TMainForm::QuerySessionEnd()
{
    bool canClose = true;
    RunGuarded([&] { FormCloseQuery(this, canClose); });
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (!closing_) {
        bool canClose = true;
        RunGuarded([&] { FormCloseQuery(this, canClose); });
        if (!canClose) {
            event->ignore();
            return;
        }
        if (handlerDepth_ > 0) {
            // The window stays until the handler whose pump brought the close returns.
            closeDeferred_ = true;
            event->ignore();
            return;
        }
    }
    closing_ = false;
    closed_ = true;
    event->accept();
}

bool TMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        BitBtn2->setFocus(Qt::ActiveWindowFocusReason);
        // Start-up runs from the event loop, not inside the activation itself, so that
        // its download run's pumps are not nested in the window's show.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!closed_)
                    RunGuarded([this] { FormActivate(this); });
            },
            Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

// --- Commands ---

void TMainForm::BitBtn1Click(QObject*)
{
    HandlerScope scope(*this);
    if (FileFound) {
        Programing(HexFileName);
    } else {
        // The tooltip alone: a window started without a file is no error for a terminal.
        ShowMessage(download::CannotReadHexFileMessage);
        ShowReason(HexFileProblem());
    }
}

std::string TMainForm::HexFileProblem() const
{
    if (HexFileName.empty())
        return "No HEX file was named: give its path as the program's argument.";
    const std::string name = serial::PrintableName(HexFileName);
    try {
        download::HexFile file;
        file.Open(HexFileName);
    } catch (const download::RunError& error) {
        return name + ": " + error.what() + (error.Reason().empty() ? "" : " (" + error.Reason() + ")") + ".";
    }
    // Start-up decides whether there is a file to write; one that came later waits for the next start.
    return name + " was not there when the program started: start it again to write the file.";
}

void TMainForm::BitBtn2Click(QObject*)
{
    CancelRequested = true;
}

void TMainForm::ComboBox2Change(QObject*)
{
    CancelRequested = true;
    CurrentSetup.Port = SelectorText();
}

std::string TMainForm::SelectorText() const
{
    return ComboBox2->currentText().toLocal8Bit().toStdString();
}

void TMainForm::SelectPort(int position)
{
    selectingPort_ = true;
    ComboBox2->setCurrentIndex(position);
    ComboBox2->setEditText(ComboBox2->itemText(position));
    selectingPort_ = false;
}

void TMainForm::ShowPortText(const std::string& text)
{
    selectingPort_ = true;
    ComboBox2->setEditText(FromBytes(text));
    selectingPort_ = false;
}

// --- Keys ---

void TMainForm::FormKeyDown(QObject*, int& Key, Qt::KeyboardModifiers)
{
    if (Key == Qt::Key_Escape)
        CancelRequested = true;
    else if (Key == Qt::Key_F10)
        BitBtn1Click(this);
}

void TMainForm::Timer1Timer(QObject*)
{
    Timer1->SetEnabled(false);
}

void TMainForm::PulseWait()
{
    Timer1->SetEnabled(true);
    while (Timer1->Enabled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// --- download::Host ---

void TMainForm::ShowMessage(const download::Message& message)
{
    Edit2->setText(FromBytes(message.text));
    Edit2->setCursorPosition(0);
    Edit2->setToolTip(QString::fromLatin1(InformationTip));
}

void TMainForm::SetProgress(int position)
{
    ProgressBar1->setValue(std::clamp(position, 0, 100));
}

void TMainForm::PumpEvents()
{
    QCoreApplication::sendPostedEvents();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; dispatcher && round < MaxPumpRounds && dispatcher->processEvents(QEventLoop::AllEvents);
         ++round) {
    }
}

std::string TMainForm::PortName()
{
    return CurrentSetup.Port;
}

void TMainForm::ShowDiagnostic(std::string_view line)
{
    PrintDiagnostic(line);
    ShowReason(line);
}

void TMainForm::ShowReason(std::string_view line)
{
    // Where a user without a terminal finds it; plain text, whatever a name in it looks like.
    Edit2->setToolTip(Qt::convertFromPlainText(FromBytes(serial::PrintableLine(line))));
}

void TMainForm::PrintDiagnostic(std::string_view line)
{
    std::cerr << serial::PrintableLine(line) << '\n';
}

std::string TMainForm::PortRefusal(const std::string& name)
{
    const std::string device = portMap_.DevicePath(name);
    if (device.empty() || serial::IsNetworkPortName(device) ||
        !serial::PortDiscovery(site_.systemRoots).IsConsole(device))
        return {};
    return (device == name ? device + " is" : name + " is " + device + ",") +
           " the kernel's console, which the window never opens: choose the board's port (only the command "
           "line's -p " + device + " opens the console).";
}

}  // namespace app
