// Message boxes with a caption, all through one function so that a test can answer
// them instead of a user. Any thread may call it: from another thread the box is shown
// on the window thread and the caller waits for the answer.
#pragma once
#include <functional>

#include <QString>

class QWidget;

namespace win {

enum MessageButtons { kMbOk = 0, kMbOkCancel = 1, kMbYesNo = 4 };
// Added to the buttons: the icon beside the text.
enum MessageIcon { kMbIconNone = 0, kMbIconError = 0x10 };
enum MessageAnswer { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

struct MessageRecord {
  QString text;
  QString caption;
  int buttons = kMbOk;
  int icon = kMbIconNone;
};

// Answers every later box instead of showing it; an empty hook shows them again.
using MessageHook = std::function<int(const MessageRecord &)>;
void SetMessageHook(MessageHook hook);

// `type`: the buttons, with an icon added.
int MessageBox(QWidget *owner, const QString &text, const QString &caption, int type = kMbOk);

} // namespace win
