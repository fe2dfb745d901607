// Type-to-search for lists: characters typed within 1.5 s of each other build one search text;
// typing the whole text's one character again moves on to the next match. The listener takes
// the focus of its node and feeds each typed character to its buffer. GUI thread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "ui/models/native_model/ui_clock.h"

class QKeyEvent;
class QWidget;

namespace vantor::ui {

enum class ListSearchAction { kSearch, kNext };

class TimeoutStringBuffer {
 public:
  static constexpr Millis kTimeout{1500};

  explicit TimeoutStringBuffer(UiClock& clock) : clock_(clock), last_(clock.now()) {}

  ListSearchAction input(const QString& character);
  const QString& text() const { return text_; }

 private:
  UiClock& clock_;
  QString text_;
  Millis last_;
};

// Watches the key presses of `focus` (taking its focus now) and runs `next` or `search` with the
// buffer's text; control characters and keys without text are left alone.
class ListSearchActionListener : public QObject {
 public:
  using Callback = std::function<void(const QString& text)>;

  ListSearchActionListener(QWidget* focus, TimeoutStringBuffer& buffer, Callback next, Callback search);

  // True when the key's text was taken.
  bool handleKey(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TimeoutStringBuffer& buffer_;
  Callback next_;
  Callback search_;
};

}  // namespace vantor::ui
