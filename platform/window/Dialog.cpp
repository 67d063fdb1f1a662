/*
 * Gives a QDialog numeric control ids, timers by id and show or hide notifications. AddItem stores
 * each control in items_ and names its object after the id; the text get and set calls then choose
 * the Qt accessor from the widget's class. Timers are QTimer children created on first use and
 * kept in timers_, and each tick calls OnTimer with its id. The first Dialog built once an
 * application exists installs one application-wide KeyRouter, which offers key presses to
 * PreTranslateMessage. The event override calls the base first and reports the show or hide
 * afterwards.
 */
#include "platform/window/Dialog.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include "platform/window/DialogFont.h"

namespace win {

// Offers each key press to the dialogs around its target, from the innermost out,
// before the target sees it.
class KeyRouter : public QObject {
public:
  // The walk includes the first window it meets and stops there. A key in a page made with
  // MakeChild therefore reaches the page first and then the dialog of the window around it.
  bool eventFilter(QObject *target, QEvent *event) override {
    if (event->type() != QEvent::KeyPress || !target->isWidgetType()) return false;
    // Only the dialogs of the window the key is for: a message box or another window
    // opened by a page handles its own keys.
    for (QWidget *w = static_cast<QWidget *>(target); w; w = w->isWindow() ? nullptr : w->parentWidget())
      if (auto *dialog = qobject_cast<Dialog *>(w); dialog && dialog->PreTranslateMessage(event)) return true;
    return false;
  }
};

Dialog::Dialog(QWidget *parent) : QDialog(parent) {
  setFont(DialogFont());
  // The router is a child of the application, so the QPointer becomes null when the application is
  // destroyed, and a dialog built under a later application installs a new router. Dialogs built
  // before any application exists install none.
  static QPointer<KeyRouter> router;
  if (!router && QCoreApplication::instance()) {
    router = new KeyRouter;
    router->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(router);
  }
}

Dialog::~Dialog() = default;

void Dialog::Register(int id, QWidget *widget) {
  // Registering an id again replaces the map entry; the earlier widget stays in place but can no
  // longer be reached by id.
  widget->setObjectName(QString::number(id));
  items_[id] = widget;
}

QWidget *Dialog::Item(int id) const {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void Dialog::SetItemText(int id, const QString &text) {
  QWidget *w = Item(id);
  // An unknown id gives a null widget, every cast fails, and nothing changes; the same holds for
  // any widget of a class not listed.
  if (auto *label = qobject_cast<QLabel *>(w)) label->setText(text);
  else if (auto *button = qobject_cast<QAbstractButton *>(w)) button->setText(text);
  else if (auto *edit = qobject_cast<QLineEdit *>(w)) edit->setText(text);
  else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) plain->setPlainText(text);
  else if (auto *rich = qobject_cast<QTextEdit *>(w)) rich->setPlainText(text);
  else if (auto *group = qobject_cast<QGroupBox *>(w)) group->setTitle(text);
  else if (auto *combo = qobject_cast<QComboBox *>(w)) {
    // Only an exact existing entry is selected; text that matches no entry leaves the current
    // selection as it was.
    const int index = combo->findText(text);
    if (index >= 0) combo->setCurrentIndex(index);
  }
}

QString Dialog::ItemText(int id) const {
  QWidget *w = Item(id);
  if (auto *label = qobject_cast<QLabel *>(w)) return label->text();
  if (auto *button = qobject_cast<QAbstractButton *>(w)) return button->text();
  if (auto *edit = qobject_cast<QLineEdit *>(w)) return edit->text();
  if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) return plain->toPlainText();
  if (auto *rich = qobject_cast<QTextEdit *>(w)) return rich->toPlainText();
  if (auto *group = qobject_cast<QGroupBox *>(w)) return group->title();
  if (auto *combo = qobject_cast<QComboBox *>(w)) return combo->currentText();
  return {};
}

void Dialog::ShowItem(int id, bool show) {
  if (QWidget *w = Item(id)) w->setVisible(show);
}

void Dialog::SetTimer(int id, unsigned periodMs) {
  // A reference into the map, so a new id's entry is filled in place and the timeout connection is
  // made once per id.
  QTimer *&timer = timers_[id];
  if (!timer) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  // The clamp keeps the value within int range; for example 0 becomes a 10 ms tick and UINT_MAX
  // becomes 0x7FFFFFFF.
  timer->start(int(std::clamp(periodMs, kMinTimerMs, kMaxTimerMs)));
}

void Dialog::KillTimer(int id) {
  const auto it = timers_.find(id);
  // The QTimer is stopped but kept, so a later SetTimer with this id reuses it and its connection.
  if (it != timers_.end() && it->second) it->second->stop();
}

bool Dialog::TimerActive(int id) const {
  const auto it = timers_.find(id);
  return it != timers_.end() && it->second && it->second->isActive();
}

void Dialog::KillAllTimers() {
  for (auto &[id, timer] : timers_)
    if (timer) timer->stop();
}

void Dialog::MakeChild(QWidget *parent) {
  // With the Qt::Widget flag the dialog is no longer a window, which makes KeyRouter's walk
  // continue past it to the window that holds it.
  setParent(parent, Qt::Widget);
  hide();
}

bool Dialog::event(QEvent *e) {
  const QEvent::Type type = e->type();
  // The base handles the event first, so OnShowChanged sees the visibility already changed; its
  // return value is passed on unchanged.
  const bool handled = QDialog::event(e);
  if (type == QEvent::ShowToParent) OnShowChanged(true);
  else if (type == QEvent::HideToParent) OnShowChanged(false);
  return handled;
}

} // namespace win
