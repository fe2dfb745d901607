// The tab model of a desktop window: its tabs in order, the selected one, and what runs when
// tabs are selected, closed or removed. The window's page fills it; the tab bar shows it and
// follows `changed` and `pageRequested`. Pages are owned here and deleted when their tab goes,
// unless the bar's page area already deleted them. GUI thread.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ui/models/native_model/ui_clock.h"

namespace vantor::ui {

enum class DesktopTabType { kMain, kCm, kRemoteScreen, kFileTransfer, kViewCamera, kPortForward, kTerminal };
// "DesktopTabType." followed by the name.
QString desktopTabTypeText(DesktopTabType type);
// Windows of these types are controlled through their own engine's window manager; the others
// through the multi-window controller of their id.
inline bool isMainEngine(DesktopTabType type) { return type == DesktopTabType::kMain || type == DesktopTabType::kCm; }

struct TabInfo {
  QString key;  // unique within a controller
  QString label;
  QIcon selectedIcon = {};
  QIcon unselectedIcon = {};  // icons show only when both are set
  bool closable = true;
  std::function<void()> onClose = {};  // instead of the plain removal
  std::function<void()> onTap = {};    // after a click selected the tab
  QPointer<QWidget> page = {};
};

// A session page that shows one display of its peer.
class SessionDisplayPage {
 public:
  virtual ~SessionDisplayPage() = default;
  virtual bool isCamera() const = 0;
  // -1 while all displays are shown.
  virtual int currentDisplay() const = 0;
};

class DesktopTabController : public QObject {
  Q_OBJECT
 public:
  static constexpr Millis kPageJumpDelay{100};

  // `incomingOrOutgoingOnly`: the build accepts or makes connections only; selections then
  // always run `onSelected`.
  DesktopTabController(DesktopTabType type, UiClock& clock, bool incomingOrOutgoingOnly = false);
  ~DesktopTabController() override;

  DesktopTabType tabType() const { return type_; }
  const std::vector<TabInfo>& tabs() const { return tabs_; }
  int selected() const { return selected_; }
  int length() const { return static_cast<int>(tabs_.size()); }

  // Selects the tab with the same key, else appends `tab` and selects it.
  void add(TabInfo tab);
  void remove(int index);
  // The selected tab without a key, else the first with `key`.
  void closeBy(const std::optional<QString>& key = std::nullopt);
  // Runs the closing notice of every tab and empties the list; `onRemoved` does not run and the
  // selected index stays.
  void clear();
  // `clear` followed by `add` of each of `tabs`, in one step: one `changed` and one page jump.
  // A page that an old tab and its new one share stays; the other old pages are deleted.
  void replaceAll(std::vector<TabInfo> tabs);
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString& key);
  bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);
  QWidget* pageByKey(const QString& key) const;
  // For a window whose content was built anew: every tab keeps its place and the selection, with
  // the page `make` builds for it; pages still alive are deleted.
  void replacePages(const std::function<QWidget*(const TabInfo&)>& make);
  // The tab bar holding the pages goes: the pages are hidden and taken out of it (a bar built
  // anew shows them again, and the controller deletes them with the window), and the bar's
  // callbacks are dropped.
  void releasePages();
  // The window goes: every page this controller owns, those of its tabs and those whose deletion
  // is still pending, is deleted now, while the window's context is still there for the pages to
  // end their sessions in. The tabs stay listed without pages.
  void deletePagesNow();

  std::function<void(int index, QString key)> onRemoved;
  std::function<void(QString key)> onSelected;
  // Set by terminal windows: runs instead of closing a tab when its connection closes.
  std::function<void()> onCloseFromConnection;
  // Just before a tab is removed; a failure is logged and the removal goes on.
  std::function<void(const TabInfo&)> onClosingNotice;

 signals:
  void changed();
  // The page area and the strip follow a selection `kPageJumpDelay` after it.
  void pageRequested(int index);

 private:
  void notifyClosing(const TabInfo& tab);
  void deletePage(const TabInfo& tab);

  DesktopTabType type_;
  UiClock& clock_;
  bool incomingOrOutgoingOnly_;
  std::vector<TabInfo> tabs_;
  int selected_ = 0;
  std::vector<UiTimer> pageJumps_;
  // Pages handed to the event loop for deletion, until it deletes them.
  std::vector<QPointer<QWidget>> leaving_;
};

class WindowContext;

// Closes the tab of peer `id` (the selected one without an id) in the window's tab controller; in
// a terminal window the controller's `onCloseFromConnection` runs instead (a failure is logged). A
// window without tabs is left alone, with a debug line.
void closeConnection(WindowContext& window, const std::optional<QString>& id = std::nullopt);

}  // namespace vantor::ui
