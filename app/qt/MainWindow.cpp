// The main window in Qt: layout of the controls, the command and key routing, and the
// view that the form reaches them through (texts, progress, pulse timer, pumps, close).
#include "app/qt/MainWindow.h"

#include "app/qt/ButtonImages.h"
#include "app/qt/ErrorBox.h"
#include "app/qt/KeyRouting.h"
#include "app/qt/PortSelector.h"
#include "app/qt/SegmentedProgressBar.h"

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

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr auto PulseInterval = 250ms;
constexpr int ClientWidth = 240;
constexpr int ClientHeight = 144;
constexpr int FontPixels = 11;         // 8 points at 96 dots per inch
constexpr int MessageFontPixels = 12;  // 9 points
constexpr int ItemHeight = 13;
// A pump ends when a round handles nothing; the bound keeps a source that is always
// ready (a zero-interval timer) from holding the run.
constexpr int MaxPumpRounds = 64;

const QColor Navy(0, 0, 128);

constexpr const char* InformationTip =
    "Information Window. Presents various warnings, errors, or confirmations.";

QFont WindowFont(int pixels, bool bold)
{
    QFont font;
    // The original face first; where it is missing, a close sans face of similar width.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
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

TMainWindow::TMainWindow(serial::Port& port, TProgramSite site)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(static_cast<TFormView&>(*this), port, std::move(site))
{
    setWindowTitle(QStringLiteral("Quenlow Downloader"));
    setWindowIcon(WindowIcon());
    setFont(WindowFont(FontPixels, false));
    setFixedSize(ClientWidth, ClientHeight);
    CreateControls();
    ConnectHandlers();
    keyRouter_ = new TKeyRouter(
        TKeyTargets{this, ComboBox2, BitBtn1, BitBtn2, BitBtn3},
        [this](int& key, Qt::KeyboardModifiers) {
            // The form knows its keys by their Windows codes.
            int code = key == Qt::Key_Escape ? KeyEscape : key == Qt::Key_F10 ? KeyF10 : 0;
            if (code == 0)
                return;
            form_.FormKeyDown(code);
            if (code == 0)
                key = 0;
        },
        // A new input: a text change of an earlier one says nothing of a pick it makes.
        [this] { portChangedByThisInput_ = false; });
    qApp->installEventFilter(keyRouter_);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TMainWindow::~TMainWindow()
{
    qApp->removeEventFilter(keyRouter_);
}

void TMainWindow::CreateControls()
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

    ComboBox2 = new TPortSelector(
        this, [this] { return form_.ListDevices(); }, [this](bool on) { selectingPort_ = on; });
    ComboBox2->setGeometry(176, 24, 57, 21);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    QStringList names;
    for (const char* name : PortItems)
        names << QString::fromLatin1(name);
    ComboBox2->addItems(names);
    for (int i = 0; i < ComboBox2->count(); ++i)
        ComboBox2->setItemData(i, QSize(0, ItemHeight), Qt::SizeHintRole);
    ComboBox2->setMaxVisibleItems(static_cast<int>(PortItems.size()));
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

void TMainWindow::ConnectHandlers()
{
    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { form_.Guarded([this] { form_.BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this,
            [this] { form_.Guarded([this] { form_.BitBtn2Click(); }); });
    // The close button has no handler of its own: it closes the window like the close box.
    connect(BitBtn3, &QPushButton::clicked, this, [this] { close(); });

    // Every change the user makes: a typed, deleted or pasted text, an inline
    // completion, a pick of another item from the list. A position that the program
    // selects emits none of these.
    connect(ComboBox2->lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (selectingPort_)
            return;
        portChangedByThisInput_ = true;
        form_.Guarded([this] { form_.ComboBox2Change(); });
    });
    // A pick from the list, by click or arrow key, counts once even when it leaves the
    // text as it was: clicking the port already shown still cancels a run. Enter on the
    // open list takes only an item the arrows moved to whose text differs: the text
    // change has then run the port change, once.
    connect(ComboBox2, &QComboBox::activated, this, [this] {
        if (!portChangedByThisInput_)
            form_.Guarded([this] { form_.ComboBox2Change(); });
        portChangedByThisInput_ = false;
    });

    Timer1->OnTimer = [this] { form_.Guarded([this] { form_.Timer1Timer(); }); };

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

void TMainWindow::PulseWait()
{
    form_.PulseWait();
}

bool TMainWindow::QuerySessionEnd()
{
    return form_.QuerySessionEnd();
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    if (form_.CloseRequested())
        event->accept();
    else
        event->ignore();
}

bool TMainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && form_.FirstActivation()) {
        BitBtn2->setFocus(Qt::ActiveWindowFocusReason);
        QMetaObject::invokeMethod(
            this, [this] { form_.StartUp(); }, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

// --- The form's view ---

void TMainWindow::SetCaption(std::string_view caption)
{
    setWindowTitle(FromBytes(caption));
}

void TMainWindow::SetFileNameText(std::string_view text)
{
    Edit1->setText(FromBytes(text));
    Edit1->setCursorPosition(0);
}

void TMainWindow::SelectPortItem(int position)
{
    selectingPort_ = true;
    ComboBox2->setCurrentIndex(position);
    ComboBox2->setEditText(ComboBox2->itemText(position));
    selectingPort_ = false;
}

void TMainWindow::SetPortText(std::string_view text)
{
    selectingPort_ = true;
    ComboBox2->setEditText(FromBytes(text));
    selectingPort_ = false;
}

std::string TMainWindow::PortText() const
{
    return ComboBox2->currentText().toLocal8Bit().toStdString();
}

void TMainWindow::SetInformationText(std::string_view text)
{
    Edit2->setText(FromBytes(text));
    Edit2->setCursorPosition(0);
}

void TMainWindow::SetInformationHint(std::string_view reason)
{
    // A reason is plain text, whatever a name in it looks like.
    Edit2->setToolTip(reason.empty() ? QString::fromLatin1(InformationTip)
                                     : Qt::convertFromPlainText(FromBytes(reason)));
}

void TMainWindow::SetProgressPosition(int position)
{
    ProgressBar1->setValue(position);
}

void TMainWindow::SetPulseTimerEnabled(bool enabled)
{
    Timer1->SetEnabled(enabled);
}

bool TMainWindow::PulseTimerEnabled() const
{
    return Timer1->Enabled();
}

void TMainWindow::PumpEvents()
{
    QCoreApplication::sendPostedEvents();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0;
         dispatcher && round < MaxPumpRounds && dispatcher->processEvents(QEventLoop::AllEvents); ++round) {}
}

void TMainWindow::WaitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TMainWindow::Close()
{
    close();
}

void TMainWindow::ShowErrorBox(std::string_view text)
{
    app::ShowErrorBox(text);
}

}  // namespace app
