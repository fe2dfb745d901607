#include "ui/desktop/pages/desktop_setting_page/account_about_tabs.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/avatar.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/login.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

#ifndef VANTOR_WEBSITE_URL
#define VANTOR_WEBSITE_URL ""
#endif

namespace vantor::ui {

namespace {

// The account's name comes from the API server: shown as it is.
QLabel* nameLabel(const QString& text, int pixelSize, bool bold) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

QWidget* userPanel(WindowContext& window, UserModel& user) {
  auto* panel = new QFrame;
  panel->setObjectName("userPanel");
  panel->setStyleSheet("#userPanel { border-radius: 10px; }");
  auto* row = new QHBoxLayout(panel);
  bridge::Bridge* core = window.bridge();
  const BridgeResult<QString> resolved =
      core ? core->mainResolveAvatarUrl(user.avatar.value()) : BridgeResult<QString>(QString());
  AvatarOptions avatar;
  avatar.borderRadius = 10;
  if (QWidget* picture = buildAvatarWidget(window, resolved ? resolved.value() : QString(), 44, avatar)) row->addWidget(picture);
  auto* names = new QVBoxLayout;
  const QString name = user.displayNameOrUserName();
  QLabel* display = nameLabel(name, 16, true);
  display->setObjectName("displayName");
  display->setTextInteractionFlags(Qt::NoTextInteraction);
  names->addWidget(display);
  QLabel* small = nameLabel(name, 13, false);
  small->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = small->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  small->setPalette(palette);
  names->addWidget(small);
  row->addLayout(names, 1);
  return panel;
}

// "Label: value", selectable.
QLabel* aboutLine(WindowContext& window, const QString& label, const QString& value) {
  auto* line = new QLabel(translated(window, label) + ": " + value);
  line->setObjectName(label);
  line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return line;
}

QLabel* websiteLink(WindowContext& window, const QString& label, const QString& url) {
  auto* link = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), translated(window, label).toHtmlEscaped()));
  link->setObjectName(label);
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setOpenExternalLinks(false);
  QObject::connect(link, &QLabel::linkActivated, link, [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); });
  return link;
}

QCoro::Task<> fillAbout(WindowContext* window, QPointer<QWidget> box) {
  bridge::Bridge* core = window->bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<QString>> version = core->mainGetVersion();
  QCoro::Task<BridgeResult<QString>> buildDate = core->mainGetBuildDate();
  QCoro::Task<BridgeResult<QString>> fingerprint = core->mainGetFingerprint();
  QCoro::Task<BridgeResult<QString>> id = core->mainGetMyId();
  std::vector<BridgeResult<QString>> values;
  values.push_back(co_await version);
  values.push_back(co_await buildDate);
  values.push_back(co_await fingerprint);
  values.push_back(co_await id);
  if (!box) co_return;
  for (const BridgeResult<QString>& value : values) {
    if (!value) {
      logFutureError(value.error());
      co_return;
    }
  }
  std::vector<QWidget*> rows{aboutLine(*window, "Version", values[0].value()),
                             aboutLine(*window, "Build Date", values[1].value()),
                             aboutLine(*window, "Fingerprint", values[2].value()), aboutLine(*window, "ID", values[3].value())};
  const QString website = VANTOR_WEBSITE_URL;
  if (!website.isEmpty()) {
    rows.push_back(websiteLink(*window, "Privacy Statement", website));
    rows.push_back(websiteLink(*window, "Website", website));
  }
  box->layout()->addWidget(settings::card(*window, "About Lumeo", rows));
}

}  // namespace

AccountTab::AccountTab(WindowContext& window, SettingsHooks hooks, QWidget* parent)
    : QScrollArea(parent), window_(window), hooks_(std::move(hooks)) {
  setObjectName("settingsTab.account");
  if (hooks_.user) {
    subscriptions_.push_back(hooks_.user->userName.listen([this](const QString&) {
      QTimer::singleShot(0, this, [this] { build(); });
    }));
  }
  build();
}

void AccountTab::build() {
  std::vector<QWidget*> rows;
  UserModel* user = hooks_.user;
  WindowContext* window = &window_;
  if (user && user->isLogin()) {
    const QString label = translated(window_, "Logout") + " (" + user->accountLabelWithHandle() + ")";
    QPushButton* out = settings::button(window_, label, [window, user] { logOutConfirmDialog(*window, *user); });
    out->setObjectName("Logout");
    rows.push_back(out);
    rows.push_back(userPanel(window_, *user));
  } else {
    SettingsHooks hooks = hooks_;
    rows.push_back(settings::button(window_, "Login", [hooks] {
      if (hooks.login) spawnTask([login = hooks.login]() -> QCoro::Task<> { co_await login(); });
    }));
  }
  settings::OptionCheckBox::Options local;
  local.isServer = false;
  rows.push_back(new settings::OptionCheckBox(window_, "Show my profile photo to the remote side", "qv-share-avatar", local));
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 15);
  layout->addWidget(settings::card(window_, "Account", rows));
  layout->addStretch(1);
  settings::setTabContent(*this, column);
}

QWidget* buildAboutTab(WindowContext& window) {
  auto* page = new QScrollArea;
  page->setObjectName("settingsTab.about");
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 15);
  auto* box = new QWidget;
  box->setLayout(new QVBoxLayout);
  box->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
  layout->addStretch(1);
  settings::setTabContent(*page, column);
  spawnTask([window = &window, guard = QPointer<QWidget>(box)] { return fillAbout(window, guard); });
  return page;
}

}  // namespace vantor::ui
