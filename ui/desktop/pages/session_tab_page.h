// What the root pages of the session windows (remote desktop and camera, file transfer, port
// forward, terminal) share: the window's tab controller, taken over with its tabs from a page
// built before in the same window (a language change, the window's "rebuild") or made anew and
// registered; the window's shared state; the tab bar at the top of the page; and the calls on the
// window itself (its title, its close, bringing it to the front). Each page registers itself so
// that `of` finds it by its own type. GUI thread; the window context must outlive the page.
#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

class PlatformFfi;
class StateGlobal;

// The object a cross-window call hands over: the map itself, or the JSON object its text holds.
QVariantMap callArgumentObject(const QVariant& argument);

class SessionTabPage : public QWidget {
 public:
  // The integer under "windowId" of the launch parameters, else the window's own id.
  int64_t windowId() const;
  DesktopTabController& controller() { return *controller_; }
  DesktopTab* tabBar() const { return tabBar_; }

  // How the window closes itself (the multi-window host's close by default); for tests.
  std::function<void()> closeWindow;

 protected:
  // Whether an unreadable "enable-confirm-closing-tabs" asks before the tabs close.
  enum class UnreadableOption { kAsks, kSkips };

  SessionTabPage(PlatformFfi& platform, QVariantMap params, DesktopTabType tabType, QWidget* parent);

  // Whether the controller was taken over with its tabs.
  bool rebuilt() const { return rebuilt_; }
  // The tab bar over `options`, alone in the page's column, `margin` inside the page's edge.
  void addTabBar(DesktopTabOptions options, int margin = 0);
  // Shows the window, gives it the focus and tells the main window it shows ("show").
  void toFront();
  // The window's title: `tabLabel` and the app name, for a window of `kind`.
  void showInTitle(const QString& tabLabel, WindowType kind);
  // The window's title for the tab of `peerId`: the peer's label as the tab bar shows it (its
  // alias, else the ID, with "@" and its stored host name), for a window of `kind`.
  void showPeerInTitle(const QString& peerId, WindowType kind);
  // Whether every tab may close: true at once when "enable-confirm-closing-tabs" is off, else
  // the user's answer to the close question.
  QCoro::Task<bool> confirmClosingTabs(UnreadableOption unreadable);

  template <class Page>
  struct Handle {
    QPointer<Page> page;
  };
  template <class Page>
  static Page* find(WindowContext& window) {
    std::shared_ptr<Handle<Page>> handle = window.registry().find<Handle<Page>>();
    return handle ? handle->page.data() : nullptr;
  }
  template <class Page>
  void registerPage(Page* page) {
    window_.registry().put(std::make_shared<Handle<Page>>(Handle<Page>{page}));
  }
  // Keeps the entry of a page built after this one.
  template <class Page>
  void unregisterPage(Page* page) {
    SharedRegistry& registry = window_.registry();
    if (std::shared_ptr<Handle<Page>> handle = registry.find<Handle<Page>>(); handle && handle->page == page) {
      registry.remove<Handle<Page>>();
    }
  }

  PlatformFfi& platform_;
  WindowContext& window_;
  QVariantMap params_;
  std::shared_ptr<DesktopTabController> controller_;
  std::shared_ptr<StateGlobal> state_;
  DesktopTab* tabBar_ = nullptr;

 private:
  bool rebuilt_ = false;
};

}  // namespace vantor::ui
