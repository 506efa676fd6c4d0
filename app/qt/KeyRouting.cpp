// Key routing of the window: each key press is routed once, at the control it
// reaches first, to the command that the window's keys give.
#include "app/qt/KeyRouting.h"

#include "app/qt/ErrorBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>

#include <utility>

namespace app {
namespace {

bool IsEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The keys with which the open list moves its highlight.
bool IsArrow(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
           key == Qt::Key_Home || key == Qt::Key_End;
}

}  // namespace

TKeyRouter::TKeyRouter(TKeyTargets targets, std::function<void(int&, Qt::KeyboardModifiers)> formKeyDown,
                       std::function<void()> inputStarts)
    : QObject(targets.window), targets_(targets), formKeyDown_(std::move(formKeyDown)),
      inputStarts_(std::move(inputStarts))
{
    // The list tells each move of its highlight, by key or by mouse.
    connect(targets_.selector, &QComboBox::highlighted, this,
            [this](int item) { arrowHighlight_ = arrowKeyArriving_ ? item : -1; });
}

bool TKeyRouter::IsPortListOpen() const
{
    return targets_.selector->view()->window()->isVisible();
}

QWidget* TKeyRouter::FirstKeyReceiver() const
{
    // The order in which Qt picks the receiver of a key from the keyboard: a grab,
    // an open popup's focused child, then the focused object of the focused window.
    if (QWidget* grabber = QWidget::keyboardGrabber())
        return grabber;
    if (IsPortListOpen()) {
        QWidget* list = targets_.selector->view()->window();
        return list->focusWidget() ? list->focusWidget() : list;
    }
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    if (QObject* focus = QGuiApplication::focusObject(); focus && focus->isWidgetType())
        return static_cast<QWidget*>(focus);
    return targets_.window;
}

bool TKeyRouter::EnterTakesHighlight() const
{
    const QComboBox* selector = targets_.selector;
    return arrowHighlight_ >= 0 && selector->view()->currentIndex().row() == arrowHighlight_ &&
           selector->itemText(arrowHighlight_) != selector->currentText();
}

bool TKeyRouter::eventFilter(QObject* watched, QEvent* event)
{
    // Told before any control handles the press.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress)
        inputStarts_();
    // Any other input ends what an arrow key did to the highlight; the list opening
    // shows the item of the selector again.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress ||
        event->type() == QEvent::MouseMove || event->type() == QEvent::Wheel)
        arrowKeyArriving_ = false;
    if (event->type() == QEvent::Show && watched == targets_.selector->view()->window()) {
        arrowKeyArriving_ = false;
        arrowHighlight_ = -1;
    }
    const bool keyPress = event->type() == QEvent::KeyPress;
    if ((!keyPress && event->type() != QEvent::ShortcutOverride) || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != targets_.window && widget->window() != targets_.selector->view()->window())
        return false;
    // Each key comes first to one control and may then pass to its parents; only
    // its arrival counts. The shortcut check before the key can close the open
    // list, so the control it reached and the list's state then still hold.
    if (!keyPress) {
        if (widget == FirstKeyReceiver()) {
            shortcutTarget_ = widget;
            listOpenAtKey_ = IsPortListOpen();
            // The open list takes its highlighted item at Enter's shortcut check; kept
            // from it, Enter only closes the list when the key arrives.
            if (listOpenAtKey_ && IsEnter(static_cast<QKeyEvent*>(event)->key()) && !EnterTakesHighlight()) {
                event->accept();
                return true;
            }
        }
        return false;
    }
    if (widget != shortcutTarget_ && widget != FirstKeyReceiver())
        return false;
    const bool listOpen = IsPortListOpen() || (widget == shortcutTarget_ && listOpenAtKey_);
    shortcutTarget_ = nullptr;
    listOpenAtKey_ = false;
    bool used = false;
    RunGuarded([&] { used = RouteKey(watched, static_cast<QKeyEvent*>(event), listOpen); });
    return used;
}

bool TKeyRouter::RouteKey(QObject* receiver, QKeyEvent* key, bool listOpen)
{
    const int code = key->key();
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    QPushButton* focusedButton = nullptr;
    for (QPushButton* button : {targets_.write, targets_.cancel, targets_.close})
        if (receiver == button)
            focusedButton = button;

    // Esc alone belongs to the cancel button; with a modifier, or while the list is
    // open, the window's own key handler sees it.
    if (code == Qt::Key_Escape && modifiers == Qt::NoModifier && !listOpen) {
        targets_.cancel->click();
        return true;
    }
    int routed = code;
    formKeyDown_(routed, key->modifiers());
    if (routed == 0)
        return true;
    // The open list handles its other keys itself. Enter only closes it; an item the
    // arrows moved to has been taken at the shortcut check, a change of the text.
    if (listOpen) {
        if (IsEnter(code)) {
            targets_.selector->hidePopup();
            return true;
        }
        if (IsArrow(code))
            arrowKeyArriving_ = true;
        return false;
    }

    // Enter alone presses a button; with Shift, Ctrl or Alt it presses none, not
    // even the focused button that would otherwise take it as the default one.
    if (IsEnter(code)) {
        if (modifiers == Qt::NoModifier)
            (focusedButton ? focusedButton : targets_.write)->click();
        return true;
    }
    const bool plainC = !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // The mnemonic of "&Close" answers Alt+C whether Shift is held or not.
    const bool altC = (modifiers & ~Qt::ShiftModifier) == Qt::AltModifier;
    if (code == Qt::Key_C && (altC || (focusedButton && plainC))) {
        targets_.close->click();
        return true;
    }
    return false;
}

}  // namespace app
