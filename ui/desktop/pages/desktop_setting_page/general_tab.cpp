#include "ui/desktop/pages/desktop_setting_page/general_tab.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/shortcut_model.h"

namespace vantor::ui {

namespace {

using settings::OptionCheckBox;

constexpr Millis kServiceButtonPause{1000};

bool says(BridgeResult<bool> answer) { return answer.ok() && answer.value(); }

OptionCheckBox::Options local(std::function<void(bool)> update = {}) {
  OptionCheckBox::Options options;
  options.isServer = false;
  options.update = std::move(update);
  return options;
}

// A row with a tip: the row's tooltip.
QWidget* tipped(WindowContext& window, QWidget* row, const QString& tip) {
  row->setToolTip(translated(window, tip));
  return row;
}

QWidget* indented(QWidget* row, int by) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(by, 0, 0, 0);
  layout->addWidget(row);
  return holder;
}

QCoro::Task<> writeLocal(WindowContext& window, QString key, QString value) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetLocalOption(key, value);
  BridgeResult<bridge::Unit> written = co_await writing;
  if (!written) qWarning().noquote() << "setting" << key << "failed:" << written.error().message;
}

// A box that takes what `fill` builds once the core answered; nothing until then.
QWidget* later(std::function<QCoro::Task<>(QPointer<QWidget> box)> fill) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  spawnTask([fill, guard = QPointer<QWidget>(box)]() -> QCoro::Task<> { return fill(guard); });
  return box;
}

}  // namespace

std::shared_ptr<ServiceStopped> ServiceStopped::of(WindowContext& window) {
  return window.registry().findOrPut<ServiceStopped>(
      [&window] {
        auto made = std::make_shared<ServiceStopped>();
        made->stopped.set(says(mainGetBoolOptionSync(window, "stop-service")));
        return made;
      },
      "stop-service");
}

GeneralTab::GeneralTab(WindowContext& window, SettingsHooks hooks, QWidget* parent)
    : RebuiltTab(parent), window_(window), hooks_(std::move(hooks)), service_(ServiceStopped::of(window)) {
  setObjectName("settingsTab.general");
  subscriptions_.push_back(service_->stopped.listen([this](bool) { rebuild(); }));
  subscriptions_.push_back(serviceButtonEnabled_.listen([this](bool) { rebuild(); }));
  build();
}

GeneralTab::~GeneralTab() { *alive_ = false; }

void GeneralTab::build() {
  const int scrolled = widget() ? verticalScrollBar()->value() : 0;
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 15);
  for (QWidget* card : {serviceCard(), themeCard(), languageCard(), hardwareCodecCard(), waylandCard(), otherCard(),
                        shortcutsCard()}) {
    if (card) layout->addWidget(card);
  }
  layout->addStretch(1);
  settings::setTabContent(*this, column);
  verticalScrollBar()->setValue(scrolled);
}

void GeneralTab::reloadAllWindows() {
  if (hooks_.reloadAllWindows) hooks_.reloadAllWindows();
}

QWidget* GeneralTab::serviceCard() {
  bridge::Bridge* core = window_.bridge();
  if (core && says(core->isOutgoingOnly())) return nullptr;
  const bool stopped = service_->stopped.value();
  if (!stopped && says(builtInOptionIsY(window_, "hide-stop-service"))) return nullptr;
  std::weak_ptr<bool> alive = alive_;
  QPushButton* press = settings::button(
      window_, stopped ? "Start" : "Stop",
      [this, alive, stopped] {
        serviceButtonEnabled_.set(false);
        if (hooks_.startService) spawnTask([start = hooks_.startService, stopped] { return start(stopped); });
        servicePause_ = window_.clock().startTimer(kServiceButtonPause, false, [this, alive] {
          if (!alive.expired()) serviceButtonEnabled_.set(true);
        });
      },
      serviceButtonEnabled_.value());
  return settings::card(window_, "Service", {press});
}

QWidget* GeneralTab::themeCard() {
  MyTheme& theme = MyTheme::of(window_);
  const QString current = toShortString(theme.getThemeModePreference());
  const bool fixed = says(isOptionFixed(window_, "theme"));
  std::weak_ptr<bool> alive = alive_;
  auto choose = [this, alive](QString value) {
    const ThemeMode mode = value == "light" ? ThemeMode::kLight : value == "dark" ? ThemeMode::kDark : ThemeMode::kSystem;
    spawnTask([this, alive, mode]() -> QCoro::Task<> {
      QCoro::Task<BridgeResult<bridge::Unit>> changing = MyTheme::of(window_).changeDarkMode(mode);
      co_await changing;
      if (!alive.expired()) rebuild();
    });
  };
  std::vector<QWidget*> rows;
  for (const auto& [value, label] : {std::pair{"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}}) {
    rows.push_back(new settings::Radio(window_, value, current, label, fixed ? std::function<void(QString)>() : choose));
  }
  return settings::card(window_, "Theme", rows);
}

QWidget* GeneralTab::languageCard() {
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;
  QWidget* box = later([this, window, alive](QPointer<QWidget> box) -> QCoro::Task<> {
    bridge::Bridge* core = window->bridge();
    if (!core) co_return;
    QCoro::Task<BridgeResult<QString>> asking = core->mainGetLangs();
    const BridgeResult<QString> langs = co_await asking;
    if (!box || alive.expired() || !langs) co_return;
    const QString defaultKey = says(isCustomClient(*window)) ? "default" : "";
    QStringList keys{defaultKey};
    QStringList names{translated(*window, "Default")};
    for (const QJsonValue& entry : QJsonDocument::fromJson(langs.value().toUtf8()).array()) {
      const QJsonArray pair = entry.toArray();
      if (pair.size() < 2) continue;
      keys << pair[0].toString();
      names << pair[1].toString();
    }
    const BridgeResult<QString> stored = core->mainGetLocalOption("lang");
    const QString current = stored && keys.contains(stored.value()) ? stored.value() : defaultKey;
    auto* chooser = new ComboBox(
        keys, names, current,
        [this, window, alive](const QString& key) {
          spawnTask([this, window, alive, key]() -> QCoro::Task<> {
            QCoro::Task<> storing = writeLocal(*window, "lang", key);
            co_await storing;
            if (alive.expired()) co_return;
            reloadAllWindows();
            if (bridge::Bridge* core = window->bridge()) {
              QCoro::Task<BridgeResult<bridge::Unit>> telling = core->mainChangeLanguage(key);
              co_await telling;
            }
          });
        },
        !says(isOptionFixed(*window, "lang")));
    chooser->setObjectName("lang");
    chooser->chooser()->setAccessibleName(translated(*window, "Language"));
    box->layout()->addWidget(indented(chooser, 15));
  });
  return settings::card(window_, "Language", {box});
}

QWidget* GeneralTab::hardwareCodecCard() {
  bridge::Bridge* core = window_.bridge();
  if (!core || !(says(core->mainHasHwcodec()) || says(core->mainHasVram()))) return nullptr;
  OptionCheckBox::Options options;
  WindowContext* window = &window_;
  options.update = [window](bool on) {
    if (!on) return;
    if (bridge::Bridge* core = window->bridge()) QCoro::Task<BridgeResult<bridge::Unit>> checking = core->mainCheckHwcodec();
  };
  return settings::card(window_, "Hardware Codec",
                        {new OptionCheckBox(window_, "Enable hardware codec", "enable-hwcodec", options)});
}

QWidget* GeneralTab::waylandCard() {
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;
  return later([this, window, alive](QPointer<QWidget> box) -> QCoro::Task<> {
    bridge::Bridge* core = window->bridge();
    if (!core) co_return;
    QCoro::Task<BridgeResult<QString>> asking = core->mainHandleWaylandScreencastRestoreToken("wayland-restore-token", "get");
    const BridgeResult<QString> token = co_await asking;
    if (!box || alive.expired() || !token || token.value().isEmpty()) co_return;
    QPushButton* clear = settings::button(
        *window, "Clear Wayland screen selection",
        [this, window, alive] {
          MsgBoxRequest confirm;
          confirm.title = "Confirmation";
          confirm.text = "confirm_clear_Wayland_screen_selection_tip";
          confirm.type = "custom";
          confirm.onSubmit = [this, window, alive] {
            spawnTask([this, window, alive]() -> QCoro::Task<> {
              bridge::Bridge* core = window->bridge();
              if (!core) co_return;
              QCoro::Task<BridgeResult<QString>> clearing =
                  core->mainHandleWaylandScreencastRestoreToken("wayland-restore-token", "clear");
              const BridgeResult<QString> answer = co_await clearing;
              OverlayDialogManager::of(*window).dismissAll();
              const QString error = answer ? answer.value() : answer.error().message;
              if (!error.isEmpty()) {
                MsgBoxRequest failed;
                failed.type = "custom-nocancel";
                failed.title = "Error";
                failed.text = error;
                msgBox(*window, OverlayDialogManager::of(*window), failed);
              } else if (!alive.expired()) {
                rebuild();
              }
            });
          };
          msgBox(*window, OverlayDialogManager::of(*window), confirm);
        },
        true, "clear_Wayland_screen_selection_tip");
    QColor error = MyTheme::of(*window).theme().error;
    error.setAlphaF(0.75);
    clear->setStyleSheet(clear->styleSheet() + QString(" QPushButton { color: %1; }").arg(error.name(QColor::HexArgb)));
    box->layout()->addWidget(settings::card(*window, "Wayland", {clear}));
  });
}

QWidget* GeneralTab::otherCard() {
  bridge::Bridge* core = window_.bridge();
  const bool incomingOnly = core && says(core->isIncomingOnly());
  const bool outgoingOnly = core && says(core->isOutgoingOnly());
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;
  const auto redraw = [this, alive](bool) {
    if (!alive.expired()) rebuild();
  };
  const auto reload = [this, alive](bool) {
    if (!alive.expired()) reloadAllWindows();
  };
  std::vector<QWidget*> rows;
  if (!incomingOnly) {
    rows.push_back(new OptionCheckBox(window_, "Confirm before closing multiple tabs", "enable-confirm-closing-tabs", local()));
    rows.push_back(new OptionCheckBox(window_, "allow-remote-toolbar-docking-any-edge", "allow-multi-edge-toolbar-dock",
                                      local(reload)));
  }
  if (!outgoingOnly) {
    rows.push_back(new OptionCheckBox(window_, "Adaptive bitrate", "enable-abr"));
    rows.push_back(later([window, redraw](QPointer<QWidget> box) -> QCoro::Task<> {
      bridge::Bridge* core = window->bridge();
      if (!core) co_return;
      QCoro::Task<BridgeResult<bool>> asking = core->mainSupportRemoveWallpaper();
      const BridgeResult<bool> supported = co_await asking;
      if (!box || !says(supported)) co_return;
      OptionCheckBox::Options options;
      options.update = redraw;
      auto* row = new OptionCheckBox(*window, "Remove wallpaper during incoming sessions", "allow-remove-wallpaper", options);
      box->layout()->addWidget(row);
      if (row->box()->isChecked()) {
        box->layout()->addWidget(indented(new CoolDownTestButton(*window, "Test", [window] {
          if (bridge::Bridge* core = window->bridge()) QCoro::Task<BridgeResult<bridge::Unit>> testing = core->mainTestWallpaper(5);
        }), 48));
      }
    }));
  }
  if (!incomingOnly) {
    rows.push_back(new OptionCheckBox(window_, "Open connection in new tab", "enable-open-new-connections-in-tabs", local()));
    rows.push_back(tipped(window_,
                          new OptionCheckBox(window_, "Reuse one connection for port forwarding",
                                             "enable-port-forward-mux", local()),
                          "port-forward-mux-tip"));
    OptionCheckBox::Options texture = local();
    texture.optGetter = [window] {
      bridge::Bridge* core = window->bridge();
      return core && says(core->mainGetUseTextureRender());
    };
    texture.optSetter = [window](QString key, bool on) { return writeLocal(*window, key, on ? "Y" : "N"); };
    rows.push_back(tipped(window_, new OptionCheckBox(window_, "Use texture rendering", "use-texture-render", texture),
                          "texture_render_tip"));
    rows.push_back(new OptionCheckBox(window_, "Enable TCP hole punching", "enable-tcp-punch", local()));
    rows.push_back(new OptionCheckBox(window_, "Enable UDP hole punching", "enable-udp-punch", local()));
    rows.push_back(new OptionCheckBox(window_, "Enable IPv6 P2P connection", "enable-ipv6-punch", local()));
    auto* webrtc = new OptionCheckBox(window_, "Enable WebRTC P2P connection", "enable-webrtc", local(redraw));
    rows.push_back(webrtc);
    rows.push_back(relayFallbackRow(webrtc->box()->isChecked()));
    rows.push_back(tipped(window_,
                          new OptionCheckBox(window_, "Sync clipboard between sessions",
                                             "allow-sync-clipboard-between-sessions", local()),
                          "sync-clipboard-between-sessions-tip"));
    rows.push_back(new OptionCheckBox(window_, "keep-awake-during-outgoing-sessions-label",
                                      "keep-awake-during-outgoing-sessions", local()));
  }
  if (!(core && says(core->isDisableAccount()))) {
    OptionCheckBox::Options note = local();
    SettingsHooks hooks = hooks_;
    // Asking for a note needs an account: turning it on signs in first.
    note.optSetter = [window, hooks](QString key, bool on) -> QCoro::Task<> {
      if (on && hooks.loggedIn && !hooks.loggedIn()) {
        if (!hooks.login) co_return;
        QCoro::Task<std::optional<bool>> signingIn = hooks.login();
        const std::optional<bool> signedIn = co_await signingIn;
        if (signedIn != true) co_return;
      }
      QCoro::Task<BridgeResult<bridge::Unit>> writing = mainSetLocalBoolOption(*window, key, on);
      co_await writing;
    };
    rows.push_back(new OptionCheckBox(window_, "note-at-conn-end-tip", "allow-ask-for-note", note));
  }
  OptionCheckBox* minimized = nullptr;
  const bool mainSwitch = says(mainGetLocalBoolOptionSync(window_, "allow-monitor-switch-main-toolbar"));
  if (mainSwitch) {
    minimized = new OptionCheckBox(window_, "Show on the minimized toolbar", "allow-monitor-switch-min-toolbar", local(reload));
  }
  QPointer<GeneralTab> self(this);
  rows.push_back(new OptionCheckBox(
      window_, "Show monitor switch button on the main toolbar", "allow-monitor-switch-main-toolbar",
      local([self, window](bool on) {
        if (!self) return;
        spawnTask([self, window, on]() -> QCoro::Task<> {
          if (!on) {
            QCoro::Task<BridgeResult<bridge::Unit>> clearing =
                mainSetLocalBoolOption(*window, "allow-monitor-switch-min-toolbar", false);
            co_await clearing;
          }
          if (!self) co_return;
          self->rebuild();
          self->reloadAllWindows();
          if (on) {
            // Once drawn again, the new row comes into view.
            QTimer::singleShot(0, self, [self] {
              if (QWidget* row = self->findChild<QWidget*>("allow-monitor-switch-min-toolbar")) self->ensureWidgetVisible(row);
            });
          }
        });
      })));
  if (minimized) rows.push_back(indented(minimized, 30));
  return settings::card(window_, "Other", rows);
}

QWidget* GeneralTab::relayFallbackRow(bool webrtc) {
  if (!webrtc) return nullptr;
  const bool fixed = says(isOptionFixed(window_, "relay-fallback-delay"));
  const bool editable = !fixed;
  bridge::Bridge* core = window_.bridge();
  const BridgeResult<QString> stored = core ? core->mainGetLocalOption("relay-fallback-delay") : BridgeResult<QString>(QString());
  auto saved = std::make_shared<QString>(stored ? stored.value().trimmed() : QString());

  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  auto* field = new QLineEdit(stored ? stored.value() : QString());
  field->setObjectName("relay-fallback-delay");
  field->setPlaceholderText("2.5");
  field->setFixedWidth(95);
  field->setEnabled(editable);
  field->setAccessibleName(translated(window_, "Relay fallback delay in seconds"));
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(R"(^([0-9]|[1-9][0-9])(\.[0-9]?)?$)"), field));
  row->addWidget(field);
  QPushButton* apply = settings::button(window_, "Apply", {}, true);
  row->addWidget(apply);
  row->addStretch(1);
  const auto refresh = [field, apply, saved, editable] {
    const QString text = field->text().trimmed();
    apply->setVisible(text != *saved);
    bool number = false;
    const double value = text.toDouble(&number);
    apply->setEnabled(editable && !text.endsWith('.') && (text.isEmpty() || !(number && value == 0)));
  };
  refresh();
  QObject::connect(field, &QLineEdit::textChanged, apply, [refresh] { refresh(); });
  WindowContext* window = &window_;
  QObject::connect(apply, &QPushButton::clicked, apply, [window, field, saved, refresh] {
    const QString text = field->text().trimmed();
    spawnTask([window, text] { return writeLocal(*window, "relay-fallback-delay", text); });
    if (field->text() != text) field->setText(text);
    *saved = text;
    refresh();
  });
  QWidget* labelled = settings::labelledRow(window_, "Relay fallback delay in seconds", content, editable);
  return tipped(window_, labelled, "relay-fallback-delay-tip");
}

QWidget* GeneralTab::shortcutsCard() {
  bridge::Bridge* core = window_.bridge();
  if (core && says(core->isIncomingOnly())) return nullptr;
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;
  const auto redraw = [this, alive](bool) {
    if (!alive.expired()) rebuild();
  };
  OptionCheckBox::Options enabled;
  enabled.isServer = false;
  enabled.optGetter = [window] { return ShortcutModel::isEnabled(*window); };
  enabled.optSetter = [window](QString, bool on) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<bridge::Unit>> writing = ShortcutModel::setEnabled(*window, on);
    co_await writing;
  };
  enabled.update = redraw;
  std::vector<QWidget*> rows{
      new OptionCheckBox(window_, "Enable keyboard shortcuts in remote session", "keyboard-shortcuts", enabled)};
  if (ShortcutModel::isEnabled(window_)) {
    OptionCheckBox::Options through = enabled;
    through.optGetter = [window] { return ShortcutModel::isPassThrough(*window); };
    through.optSetter = [window](QString, bool on) -> QCoro::Task<> {
      QCoro::Task<BridgeResult<bridge::Unit>> writing = ShortcutModel::setPassThrough(*window, on);
      co_await writing;
    };
    auto* passThrough = new OptionCheckBox(window_, "Pass-through to remote", "keyboard-shortcuts", through);
    passThrough->setObjectName("pass-through");
    rows.push_back(tipped(window_, passThrough, "shortcut-passthrough-tip"));
    rows.push_back(shortcutsConfigureRow(window_, [](QWidget* page) {
      page->setAttribute(Qt::WA_DeleteOnClose);
      page->show();
    }));
  }
  return settings::card(window_, "Keyboard shortcuts", rows);
}

}  // namespace vantor::ui
