// The Account settings tab (who is signed in, signing in and out, the profile photo switch) and
// the About tab (version, build date, fingerprint and ID of this machine). GUI thread.
#pragma once

#include <QScrollArea>

#include <memory>
#include <vector>

#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class UserModel;

class AccountTab : public QScrollArea {
  Q_OBJECT
 public:
  AccountTab(WindowContext& window, SettingsHooks hooks, QWidget* parent = nullptr);

 private:
  void build();

  WindowContext& window_;
  SettingsHooks hooks_;
  std::vector<Subscription> subscriptions_;
};

// Empty until the core gave all four values; a failed answer leaves it empty (logged).
QWidget* buildAboutTab(WindowContext& window);

}  // namespace vantor::ui
