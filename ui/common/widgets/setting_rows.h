// The pieces every settings tab is made of: a titled card of rows, a checkbox row bound to one
// option, a radio row, a button row, a labelled row under a checkbox, and the banner that keeps
// the Security and Network tabs locked until the user proves the right to change them (an unlock
// PIN, else the system's administrator authorisation). Labels are translation keys. GUI thread.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace vantor::ui {

class WindowContext;

namespace settings {

// Puts `content` in a settings tab's scrolling column, which shows the window's background
// through it.
void setTabContent(QScrollArea& tab, QWidget* content);

// A card at most 540 wide: the translated title, then the rows.
QWidget* card(WindowContext& window, const QString& title, const std::vector<QWidget*>& rows);

struct OptionCheckBoxOptions {
  bool enabled = true;
  // Shown instead of the option, with the row inactive; the option is left alone.
  std::optional<bool> fakeValue{};
  bool isServer = true;  // a server option, else a local one
  std::function<bool()> optGetter{};
  std::function<QCoro::Task<>(QString key, bool on)> optSetter{};
  bool reverse = false;  // the box shows the opposite of the option
  QWidget* trailing = nullptr;
  // After each change, with the option's new value (not reversed).
  std::function<void(bool)> update{};
};

// A checkbox row showing one option, which it writes at once and then shows as the core read it
// back. A fixed option shows its value with an inactive box.
class OptionCheckBox : public QWidget {
  Q_OBJECT
 public:
  using Options = OptionCheckBoxOptions;
  OptionCheckBox(WindowContext& window, const QString& label, QString key, Options options = {},
                 QWidget* parent = nullptr);
  ~OptionCheckBox() override;

  QCheckBox* box() const { return box_; }
  // Whether a tap changes the option.
  bool changeable() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool read() const;
  QCoro::Task<> change(bool ticked);

  WindowContext& window_;
  QString key_;
  Options options_;
  bool fixed_ = false;
  QCheckBox* box_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A radio row, selected while `value` is the group's; without `onChanged` it is inactive.
class Radio : public QWidget {
  Q_OBJECT
 public:
  Radio(WindowContext& window, QString value, const QString& groupValue, const QString& label,
        std::function<void(QString)> onChanged = {}, QWidget* parent = nullptr);
  QRadioButton* radio() const { return radio_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString value_;
  std::function<void(QString)> onChanged_;
  QRadioButton* radio_;
};

// A raised button with the translated label, indented 15; `tip` a translation key.
QPushButton* button(WindowContext& window, const QString& label, std::function<void()> action, bool enabled = true,
                    const QString& tip = {});

// "Label: " and the content, indented to sit under the text of the checkbox above it.
QWidget* labelledRow(WindowContext& window, const QString& label, QWidget* content, bool enabled);

// The lock banner of a locked tab (null when not locked): its button asks for the unlock PIN
// when one is set (and not switched off by the build), else for administrator authorisation,
// and runs `onUnlock` once the user proved the right.
QWidget* lock(WindowContext& window, bool locked, const QString& label, std::function<void()> onUnlock);
QCoro::Task<> unlock(WindowContext& window, std::function<void()> onUnlock);

// Asks for the PIN; a match (the typed text trimmed) runs `onUnlock` and closes, a mismatch
// says "Wrong PIN" and keeps asking.
void checkUnlockPinDialog(WindowContext& window, QString pin, std::function<void()> onUnlock);

}  // namespace settings
}  // namespace vantor::ui
