// A dialog as the windows of the tool know it: controls addressed by their numeric
// identifiers, per-window timers by id, and a notification when the window itself is
// shown or hidden. A dialog is either a top-level window or, after MakeChild, a child
// page inside another window.
#pragma once
#include <map>

#include <QDialog>
#include <QString>

class QTimer;

namespace win {

class Dialog : public QDialog {
  Q_OBJECT
public:
  explicit Dialog(QWidget *parent = nullptr);
  ~Dialog() override;

  // The control with this identifier, or null.
  QWidget *Item(int id) const;
  template <class T> T *ItemAs(int id) const { return qobject_cast<T *>(Item(id)); }
  // Text of a label, button, edit, group box or combo box (its current entry).
  void SetItemText(int id, const QString &text);
  QString ItemText(int id) const;
  void ShowItem(int id, bool show);

  // Starts timer `id` with the period; setting a running id again restarts it with
  // the new period. The timer ticks until KillTimer. A period below kMinTimerMs ticks
  // every kMinTimerMs, one above kMaxTimerMs every kMaxTimerMs.
  void SetTimer(int id, unsigned periodMs);
  void KillTimer(int id);
  bool TimerActive(int id) const;
  void KillAllTimers();

  // Embeds the dialog as a child page of `parent` (hidden until shown).
  void MakeChild(QWidget *parent);

  static constexpr unsigned kMinTimerMs = 10;
  static constexpr unsigned kMaxTimerMs = 0x7FFFFFFF;

  // Every text of this dialog's controls uses the dialog font.
  static constexpr int kDefaultPointSize = 9;

protected:
  // Registers `widget` as control `id` (its object name becomes the number).
  template <class W> W *AddItem(int id, W *widget) {
    Register(id, widget);
    return widget;
  }
  virtual void OnTimer(int /*id*/) {}
  // The window was shown (true) or hidden (false) by a show or hide of its own, after
  // the change took effect; a parent's visibility does not count.
  virtual void OnShowChanged(bool /*shown*/) {}
  // Sees every key press meant for this dialog or a control inside it before the
  // control does, innermost dialog first; true swallows it.
  virtual bool PreTranslateMessage(QEvent * /*event*/) { return false; }

  bool event(QEvent *e) override;

private:
  friend class KeyRouter;
  void Register(int id, QWidget *widget);

  std::map<int, QWidget *> items_;
  std::map<int, QTimer *> timers_;
};

} // namespace win
