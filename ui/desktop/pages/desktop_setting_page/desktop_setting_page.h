// The main window's Settings tab: the list of this build's setting tabs beside the page of the
// selected one. The list and the page move together; other parts of the main window open it at
// a given tab (`switch2page`). While a peer watches this machine's screen and remote changes of
// settings are not allowed, the whole page is dimmed and ignores input. GUI thread.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

class QListWidget;
class QStackedWidget;

namespace vantor::ui {

class UserModel;
class WindowContext;

// What the tabs need of the main window.
struct SettingsHooks {
  std::function<void()> reloadAllWindows{};
  // Starts (true) or stops the service, asking for the administrator's permission first when
  // the application is installed.
  std::function<QCoro::Task<>(bool start)> startService{};
  std::function<bool()> loggedIn{};
  // The account login: true once a login completed.
  std::function<QCoro::Task<std::optional<bool>>()> login{};
  // The main window's account.
  UserModel* user = nullptr;
  // Opens the permanent-password dialog; `notEmptyCallback` runs once a non-empty permanent
  // password was stored (not on cancel or removal).
  std::function<QCoro::Task<>(std::function<void()> notEmptyCallback)> setPasswordDialog{};
};

// In the order of the tab list; the index is the key's position in the full table.
enum class SettingsTabKey { kGeneral, kSafety, kNetwork, kDisplay, kAccount, kPrinter, kAbout };

// "SettingsTabKey.general", …
QString settingsTabKeyText(SettingsTabKey key);
// The key's member name ("general", "safety", …), as `DesktopTabPage::onAddSetting` takes it.
QString settingsTabKeyName(SettingsTabKey key);
std::optional<SettingsTabKey> settingsTabKeyFromName(const QString& name);

// The open settings page's right side and its selected tab, as the window's registry holds them
// under "settingPageController" and "settingPageTabKey" while the page exists.
struct SettingPageController {
  QPointer<QStackedWidget> pages;
};
struct SettingPageTabKey {
  Observable<SettingsTabKey> key{SettingsTabKey::kGeneral};
};

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  DesktopSettingPage(WindowContext& window, SettingsTabKey initialPage = SettingsTabKey::kGeneral,
                     SettingsHooks hooks = {}, QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  SettingsTabKey initialPage() const { return initialPage_; }
  SettingsTabKey selectedTab() const { return tabKey_->key.value(); }
  // Whether the page is held for a watching peer (dimmed, no input).
  bool held() const { return held_; }

  // The tabs this build shows, worked out once per window.
  static const QList<SettingsTabKey>& tabKeys(WindowContext& window);
  // Shows the settings at `key`: brings an open page forward at that tab, else opens one there.
  // A key the build does not show does nothing.
  static void switch2page(WindowContext& window, SettingsTabKey key);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildTabList();
  void select(SettingsTabKey key);
  void refreshHold();
  void refreshBlockAllowed();

  WindowContext& window_;
  SettingsTabKey initialPage_;
  std::shared_ptr<SettingPageController> controller_;
  std::shared_ptr<SettingPageTabKey> tabKey_;
  Observable<bool> blocked_{false};
  bool blockAllowed_ = false;
  bool held_ = false;
  QListWidget* list_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* holdMask_ = nullptr;
  UiTimer refresh_;
  std::vector<Subscription> subscriptions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
