// The entry records the remote toolbar's menus are built from: a check-box toggle, a radio choice
// and a plain text entry. Builders make them afresh on every build (nothing persists in them);
// the toolbar's menu views show a toggle as a check-box entry, a radio choice as a radio entry and
// a text entry as a plain one. An entry with an `actionId` is also that keyboard shortcut's
// handler. GUI thread.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace vantor::ui {

struct TToggleMenu {
  QString child{};  // the label, already translated
  bool value = false;  // ticked state as read when the entry was built
  // None: the entry is disabled. Called without a value it does nothing.
  std::function<void(std::optional<bool>)> onChanged{};
  std::optional<QString> actionId{};
};

template <typename T>
struct TRadioMenu {
  QString child{};
  T value{};  // the choice this entry stands for
  T groupValue{};  // the currently selected choice
  std::function<void(std::optional<T>)> onChanged{};  // none: disabled
  std::optional<QString> actionId{};
};

struct TTextMenu {
  QString label{};
  std::function<void()> action{};  // none: shown disabled
  // A control shown after the label (made for the menu row that shows the entry); may be none.
  std::function<QWidget*(QWidget* parent)> trailing{};
  bool divider = false;
  std::optional<QString> actionId{};
};

}  // namespace vantor::ui
