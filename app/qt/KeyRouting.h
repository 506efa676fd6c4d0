// Which command a key press in the window gives: the control it reaches first, whether
// the port list was open, and the buttons that Esc, Enter and the C mnemonic press.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QComboBox;
class QKeyEvent;
class QPushButton;
class QWidget;

namespace app {

// The window's controls that keys reach or press.
struct TKeyTargets {
    QWidget* window;
    QComboBox* selector;
    QPushButton* write;
    QPushButton* cancel;
    QPushButton* close;
};

// Watches every key of the application (installed on it as an event filter) and
// routes those of the window and of its port list.
class TKeyRouter : public QObject {
public:
    // formKeyDown: the window's own key handler, which sees a key before the
    // control's command does and may use it up by setting it to 0. inputStarts: told
    // at each key or mouse press, the start of a new input anywhere.
    TKeyRouter(TKeyTargets targets, std::function<void(int& key, Qt::KeyboardModifiers shift)> formKeyDown,
               std::function<void()> inputStarts);

    bool IsPortListOpen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The widget that a key press reaches first: the open list or the focused control.
    QWidget* FirstKeyReceiver() const;
    // True when the key was used up.
    bool RouteKey(QObject* receiver, QKeyEvent* key, bool listOpen);
    // Enter on the open list takes the highlighted item only when the arrows moved the
    // highlight there and its text is not the one shown.
    bool EnterTakesHighlight() const;

    const TKeyTargets targets_;
    const std::function<void(int&, Qt::KeyboardModifiers)> formKeyDown_;
    const std::function<void()> inputStarts_;
    // The control that the shortcut check of the key now arriving reached, and
    // whether the port list was open then.
    QPointer<QWidget> shortcutTarget_;
    bool listOpenAtKey_ = false;
    // An arrow key is on its way to the open list: a highlight move now is its own.
    bool arrowKeyArriving_ = false;
    // The item the arrows last moved the open list's highlight to; -1 when they have
    // not moved it since the list opened, or the mouse has moved it since.
    int arrowHighlight_ = -1;
};

}  // namespace app
