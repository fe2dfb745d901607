/*
 * Turns key presses on one widget into search or next calls: eventFilter hands each press to
 * handleKey, which passes printable text to the buffer and lets its answer pick the callback.
 */
#include "ui/desktop/widgets/list_search_action_listener.h"

#include <QKeyEvent>
#include <QWidget>

namespace vantor::ui {

ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const QString c = character.toLower();
  const Millis now = clock_.now();
  const Millis since = now - last_;
  last_ = now;
  // Measured from the previous key, not the first; exactly 1500 ms still extends the text.
  if (since > kTimeout) {
    text_ = c;
    return ListSearchAction::kSearch;
  }
  // A repeat leaves the text alone, so "a", "a", "a" keeps moving on.
  if (c == text_) return ListSearchAction::kNext;
  text_ += c;
  return ListSearchAction::kSearch;
}

ListSearchActionListener::ListSearchActionListener(QWidget* focus, TimeoutStringBuffer& buffer, Callback next,
                                                   Callback search)
    : QObject(focus), buffer_(buffer), next_(std::move(next)), search_(std::move(search)) {
  focus->setFocusPolicy(Qt::StrongFocus);
  focus->installEventFilter(this);
  focus->setFocus();
}

bool ListSearchActionListener::handleKey(const QKeyEvent& event) {
  const QString text = event.text();
  if (text.isEmpty()) return false;
  if (text.size() == 1) {
    const char16_t code = text.front().unicode();
    // Control codes such as Tab return before the buffer sees them, so they do not restart its
    // timeout.
    if (code <= 31 || (code >= 127 && code <= 159)) return false;
  }
  const ListSearchAction action = buffer_.input(text);
  const Callback& run = action == ListSearchAction::kNext ? next_ : search_;
  if (run) run(buffer_.text());
  return true;
}

bool ListSearchActionListener::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && handleKey(static_cast<const QKeyEvent&>(*event))) return true;
  return QObject::eventFilter(watched, event);
}

}  // namespace vantor::ui
