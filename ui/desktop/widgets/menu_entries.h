// Menus described as lists of entries: a button, a check-box switch whose state lives in a store
// (read and written through callbacks) or in an observable flag, a divider, or a sub-menu. Each
// entry appends its rows to a `PopupMenu` for one `MenuConfig`; pages build the entries, usually
// anew for each opening, and show them with `showMenu` (or build them into a body placed in a
// page). Labels of buttons and switches move between styles over 200 ms. An entry with
// `dismissOnClicked` closes the menu (a sub-menu together with the menus it came from) before
// `onDismissed` and its own action run. Entries are shared: the rows keep theirs alive, also while
// a switch's write is under way. GUI thread.
#pragma once

#include <QColor>
#include <QMargins>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "ui/desktop/widgets/popup_menu.h"
#include "ui/generated_bridge/bridge_error.h"

class QWidget;

namespace vantor::ui {

struct MenuConfig {
  int dividerThickness = 3;
  // Each row this wide; none lets the menu take its widest row's width.
  std::optional<int> menuWidth;
};

enum class SwitchType { kScheckbox };

struct TextStyle {
  QColor color;
  int pixelSize = 14;
  int weight = 400;
  bool operator==(const TextStyle&) const = default;
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  virtual ~MenuEntryBase() = default;
  // Appends the entry's rows to `menu`.
  virtual void build(PopupMenu& menu, const MenuConfig& config) = 0;

  // The theme's large-title colour at 14 px, weight 400.
  static TextStyle enabledStyle(const AppTheme& theme);
  // Grey #FF9E9E9E at 14 px, weight 400.
  static TextStyle disabledStyle();

  bool dismissOnClicked = false;
  std::function<void()> onDismissed;
  // Absent: enabled.
  std::shared_ptr<Observable<bool>> enabled;

 protected:
  // With `dismissOnClicked`: closes the menu holding `row`, then runs `onDismissed`.
  void tryPop(QWidget* row);
  bool isEnabled() const { return !enabled || enabled->value(); }
};

using MenuEntries = std::vector<std::shared_ptr<MenuEntryBase>>;

class MenuEntryDivider final : public MenuEntryBase {
 public:
  void build(PopupMenu& menu, const MenuConfig& config) override;
};

class MenuEntryButton final : public MenuEntryBase {
 public:
  // The row's content in a label style.
  using LabelBuilder = std::function<QWidget*(const TextStyle& style)>;
  MenuEntryButton(LabelBuilder labelBuilder, std::function<void()> action, QMargins padding = {});
  // A label of `text`.
  static LabelBuilder text(QString text);

  void build(PopupMenu& menu, const MenuConfig& config) override;

  LabelBuilder labelBuilder;
  std::function<void()> action;
  QMargins padding;
};

// A row of the label and, at its end, a check box at 0.8 of its size showing `state()`. A click on the row stores
// the negated state, a click on the box the box's value (`setOption`); the box goes on showing
// the state until the state itself changes.
class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  using Write = std::function<QCoro::Task<bridge::BridgeResult<bridge::Unit>>(bool value)>;

  void build(PopupMenu& menu, const MenuConfig& config) override;
  virtual Observable<bool>& state() = 0;
  // Stores `value` (nothing when absent); a failed write keeps the state.
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> setOption(std::optional<bool> value);

  SwitchType toggleKind = SwitchType::kScheckbox;
  QString label;
  QMargins padding;
  // Filled with `enabledStyle` on the first build; a disabled switch keeps it.
  std::shared_ptr<Observable<TextStyle>> labelStyle;

 protected:
  MenuEntrySwitchBase(QString label, Write writeValue) : label(std::move(label)), writeValue(std::move(writeValue)) {}
  // Brings the state in line after `written` was stored.
  virtual QCoro::Task<bridge::BridgeResult<bridge::Unit>> settle(bool written) = 0;
  Write writeValue;

 private:
  static QCoro::Task<bridge::BridgeResult<bridge::Unit>> store(std::shared_ptr<MenuEntrySwitchBase> self,
                                                              std::optional<bool> value);
};

// A switch over a store: the state is read at once (false until the answer comes) and again
// after each write, so it shows what the store holds, not what was asked.
class MenuEntrySwitch final : public MenuEntrySwitchBase {
 public:
  using Read = std::function<QCoro::Task<bridge::BridgeResult<bool>>()>;
  struct Options {
    bool dismissOnClicked = false;
    std::shared_ptr<Observable<bool>> enabled = nullptr;
    QMargins padding = {};
  };
  static std::shared_ptr<MenuEntrySwitch> make(Read readValue, Write writeValue, QString label, Options options);

  Observable<bool>& state() override { return value; }

  Read readValue;
  Observable<bool> value{false};

 protected:
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> settle(bool written) override;

 private:
  MenuEntrySwitch(Read readValue, Write writeValue, QString label);
  // Sets `value` to what the store holds.
  static QCoro::Task<bridge::BridgeResult<bridge::Unit>> readBack(std::shared_ptr<MenuEntrySwitch> self);
};

// A switch over a flag the caller owns: after a successful write the flag takes the value.
class MenuEntrySwitchSync final : public MenuEntrySwitchBase {
 public:
  MenuEntrySwitchSync(std::shared_ptr<Observable<bool>> value, Write writeValue, QString label);

  Observable<bool>& state() override { return *value; }

  std::shared_ptr<Observable<bool>> value;

 protected:
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> settle(bool written) override;
};

// A row of the label and an arrow that opens `subEntries` as a sub-menu built with the same
// configuration; without entries it never opens.
class MenuEntrySubMenu final : public MenuEntryBase {
 public:
  MenuEntrySubMenu(QString label, MenuEntries subEntries, QMargins padding = {});
  void build(PopupMenu& menu, const MenuConfig& config) override;

  QString label;
  MenuEntries subEntries;
  QMargins padding;
  double arrowScale = 0.8;
};

// Builds every entry into a new top-level menu and shows it at `placement`. The menu is
// deleted after it is dismissed.
PopupMenu* showMenu(UiClock& clock, const AppTheme& theme, QWidget* parent, const MenuEntries& entries,
                    const MenuConfig& config, const MenuPlacement& placement);

// Appends every entry's rows to `menu`, in order.
void buildEntries(PopupMenu& menu, const MenuEntries& entries, const MenuConfig& config);

}  // namespace vantor::ui
