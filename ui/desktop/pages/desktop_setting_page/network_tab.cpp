#include "ui/desktop/pages/desktop_setting_page/network_tab.h"

#include <QAction>
#include <QCheckBox>
#include <QDebug>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/common/options.h"
#include "ui/common/server_settings_dialog.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

constexpr QRgb kIconBlue = 0xFF0071FF;

bool says(BridgeResult<bool> answer) { return answer.ok() && answer.value(); }

// A row of the Network card: icon, title (with its tip), an optional control at the right; a
// click runs its action.
class NetworkRow : public QWidget {
 public:
  NetworkRow(WindowContext& window, const QString& name, const QString& icon, const QString& title, const QString& tip,
             QWidget* control, std::function<void()> action, bool enabled)
      : action_(std::move(action)) {
    setObjectName(name);
    setEnabled(enabled);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    auto* picture = new QLabel;
    picture->setPixmap(svgPixmap(icon, QSize(20, 20), svgColor(QColor::fromRgba(kIconBlue))));
    row->addWidget(picture);
    auto* label = new QLabel(translated(window, title));
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    row->addWidget(label);
    if (!tip.isEmpty()) {
      setToolTip(tip);
      auto* help = new QLabel;
      QColor faint = label->palette().color(QPalette::WindowText);
      faint.setAlphaF(0.7);
      help->setPixmap(svgPixmap(":/assets/help.svg", QSize(14, 14), svgColor(faint)));
      row->addWidget(help);
    }
    row->addStretch(1);
    if (control) row->addWidget(control);
    setAccessibleName(label->text());
    if (action_) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (action_ && isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      action_();
      return;
    }
    QWidget::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> action_;
};

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setContentsMargins(16, 0, 16, 0);
  return line;
}

QString twoTips(WindowContext& window, const QString& first) {
  return translated(window, first) + "\n\n" + translated(window, "server-oss-not-support-tip");
}

}  // namespace

QString proxyAddressToTest(const QString& proxy) {
  const int scheme = proxy.indexOf("://");
  if (scheme < 0) return proxy;
  const QString rest = proxy.mid(scheme + 3);
  const int second = rest.indexOf("://");
  return second < 0 ? rest : rest.left(second);
}

QCoro::Task<> changeSocks5Proxy(WindowContext& window) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  QPointer<WindowContext> guard(&window);
  QCoro::Task<BridgeResult<QStringList>> reading = core->mainGetSocks();
  const BridgeResult<QStringList> socks = co_await reading;
  if (!guard) co_return;
  const QStringList current = socks && socks.value().size() == 3 ? socks.value() : QStringList{"", "", ""};
  const bool fixed = says(isOptionFixed(window, "proxy-url"));
  const BridgeResult<uint64_t> maxLength = core->mainMaxEncryptLen();
  WindowContext* owner = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = OverlayDialogManager::of(window).show([owner, current, fixed, maxLength](
                                                                                       DialogHandle handle) {
    auto* content = new QWidget;
    content->setMinimumWidth(500);
    auto* column = new QVBoxLayout(content);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    const auto field = [fixed](const QString& name, const QString& text) {
      auto* edit = new QLineEdit(text);
      edit->setObjectName(name);
      edit->setEnabled(!fixed);
      return edit;
    };
    QLineEdit* server = field("proxyServer", current[0]);
    QLineEdit* username = field("proxyUsername", current[1]);
    QLineEdit* password = field("proxyPassword", current[2]);
    password->setEchoMode(QLineEdit::Password);
    // A typed password is held to the core's limit; a longer one already stored (an access
    // token) is shown whole, so that saving the dialog again does not cut it.
    if (maxLength && maxLength.value() > 0) {
      password->setMaxLength(std::max(static_cast<int>(maxLength.value()), static_cast<int>(current[2].size())));
    }
    QAction* eye = password->addAction(QIcon(svgPixmap(":/assets/visibility_off.svg", QSize(16, 16))), QLineEdit::TrailingPosition);
    eye->setToolTip(translated(*owner, "Show password"));
    QObject::connect(eye, &QAction::triggered, password, [password, eye] {
      const bool obscured = password->echoMode() == QLineEdit::Password;
      password->setEchoMode(obscured ? QLineEdit::Normal : QLineEdit::Password);
      eye->setIcon(QIcon(svgPixmap(obscured ? ":/assets/visibility.svg" : ":/assets/visibility_off.svg", QSize(16, 16))));
    });
    auto* serverLabel = new QLabel(translated(*owner, "Server"));
    serverLabel->setMinimumWidth(140);
    serverLabel->setToolTip(translated(*owner, "default_proxy_tip"));
    form->addRow(serverLabel, server);
    auto* message = new QLabel;
    message->setObjectName("proxyMessage");
    message->setStyleSheet("color: red;");
    message->hide();
    form->addRow(QString(), message);
    form->addRow(translated(*owner, "Username") + ":", username);
    form->addRow(translated(*owner, "Password") + ":", password);
    column->addLayout(form);
    QProgressBar* progress = thinBusyBar();
    column->addWidget(progress);
    server->setFocus();

    QPointer<QWidget> alive(content);
    auto cancel = [handle] { handle.close(QVariant()); };
    auto submit = [owner, handle, alive, server, username, password, message, progress, fixed] {
      if (fixed || !alive || progress->isVisible()) return;
      message->hide();
      progress->show();
      const QString proxy = server->text().trimmed();
      const QString user = username->text().trimmed();
      const QString secret = password->text().trimmed();
      spawnTask([owner, handle, alive, proxy, user, secret, message, progress]() -> QCoro::Task<> {
        bridge::Bridge* core = owner->bridge();
        if (!core) co_return;
        if (!proxy.isEmpty()) {
          QCoro::Task<BridgeResult<QString>> testing = core->mainTestIfValidServer(proxyAddressToTest(proxy), false);
          const BridgeResult<QString> tested = co_await testing;
          if (!alive) co_return;
          const QString problem = tested ? translated(*owner, tested.value()) : tested.error().message;
          if (!problem.isEmpty()) {
            message->setText(problem);
            message->show();
            progress->hide();
            co_return;
          }
        }
        QCoro::Task<BridgeResult<bridge::Unit>> storing = core->mainSetSocks(proxy, user, secret);
        const BridgeResult<bridge::Unit> stored = co_await storing;
        if (!stored) {
          // Not stored: the dialog stays open and says why.
          if (!alive) co_return;
          message->setText(stored.error().message);
          message->show();
          progress->hide();
          co_return;
        }
        handle.close(QVariant());
      });
    };
    CustomAlertDialog::Options alert;
    alert.title = translated(*owner, "Socks5/Http(s) Proxy");
    alert.content = content;
    alert.contentBoxWidth = 500;
    QPushButton* cancelButton = dialogButton(*owner, "Cancel", cancel, DialogButtonOptions::outlined());
    cancelButton->setObjectName("Cancel");
    alert.actions = {cancelButton};
    if (!fixed) {
      QPushButton* ok = dialogButton(*owner, "OK", submit);
      ok->setObjectName("OK");
      alert.actions.push_back(ok);
      alert.onSubmit = submit;
    }
    alert.onCancel = cancel;
    auto* dialog = new CustomAlertDialog(alert, handle.parent);
    dialog->setObjectName("socks5Proxy");
    return dialog;
  });
  co_await shown;
}

NetworkTab::NetworkTab(WindowContext& window, UserModel* user, QWidget* parent)
    : RebuiltTab(parent), window_(window), user_(user) {
  setObjectName("settingsTab.network");
  bridge::Bridge* core = window.bridge();
  locked_ = core && says(core->mainIsInstalled());
  build();
}

NetworkTab::~NetworkTab() { *alive_ = false; }

void NetworkTab::build() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 15);
  QPointer<NetworkTab> self(this);
  if (QWidget* banner = settings::lock(window_, locked_, "Unlock Network Settings", [self] {
        if (!self) return;
        self->locked_ = false;
        self->rebuild();
      })) {
    layout->addWidget(banner);
  }
  if (QWidget* card = networkCard()) layout->addWidget(preventMouseKeyBuilder(locked_, card));
  layout->addStretch(1);
  settings::setTabContent(*this, column);
}

QWidget* NetworkTab::networkCard() {
  const bool hideServer = says(builtInOptionIsY(window_, "hide-server-settings"));
  const bool hideProxy = says(builtInOptionIsY(window_, "hide-proxy-settings"));
  const bool hideWebsocket = says(builtInOptionIsY(window_, "hide-websocket-settings"));
  if (hideServer && hideProxy && hideWebsocket) return nullptr;
  const bool enabled = !locked_;
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;
  QPointer<NetworkTab> self(this);
  const auto redraw = [self] {
    if (self) self->rebuild();
  };
  // A switch bound to a server option: the tab is drawn again once the core answered the write,
  // so the switch shows what the core holds, not the click (nor the value before a write that
  // had not reached the core yet).
  const auto optionSwitch = [this, enabled, window, redraw](const QString& key) {
    auto* box = new QCheckBox;
    box->setObjectName(key + "-switch");
    box->setChecked(says(mainGetBoolOptionSync(window_, key)));
    box->setEnabled(enabled && !says(isOptionFixed(window_, key)));
    QObject::connect(box, &QCheckBox::clicked, box, [window, key, redraw](bool on) {
      spawnTask([window, key, redraw, on]() -> QCoro::Task<> {
        QPointer<WindowContext> guard(window);
        QCoro::Task<BridgeResult<bridge::Unit>> writing = mainSetBoolOption(*window, key, on);
        const BridgeResult<bridge::Unit> written = co_await writing;
        if (!written) qWarning().noquote() << "setting" << key << "failed:" << written.error().message;
        if (guard) redraw();
      });
    });
    return box;
  };

  std::vector<QWidget*> rows;
  if (!hideServer) {
    rows.push_back(new NetworkRow(window_, "idRelayServer", ":/assets/display.svg", "ID/Relay Server", {}, nullptr,
                                  [window, user = user_, redraw] {
                                    spawnTask([window, user, redraw] { return showServerSettings(*window, user, redraw); });
                                  },
                                  enabled));
  }
  if (!hideProxy) {
    rows.push_back(new NetworkRow(window_, "proxy", ":/assets/link.svg", "Socks5/Http(s) Proxy", {}, nullptr,
                                  [window] { spawnTask([window] { return changeSocks5Proxy(*window); }); }, enabled));
  }
  if (!hideWebsocket) {
    rows.push_back(new NetworkRow(window_, "allow-websocket", ":/assets/open_in_new.svg", "Use WebSocket",
                                  twoTips(window_, "websocket_tip"), optionSwitch("allow-websocket"), {}, enabled));
  }
  // The rows of a private server, once the core says which one is in use.
  auto* privateRows = new QWidget;
  privateRows->setObjectName("privateServerRows");
  auto* privateLayout = new QVBoxLayout(privateRows);
  privateLayout->setContentsMargins(0, 0, 0, 0);
  rows.push_back(privateRows);
  bridge::Bridge* core = window_.bridge();
  const bool outgoingOnly = core && says(core->isOutgoingOnly());
  const bool udpFixed = says(isOptionFixed(window_, "disable-udp"));
  QWidget* tls = new NetworkRow(window_, "allow-insecure-tls-fallback", ":/assets/insecure.svg", "Allow insecure TLS fallback",
                                translated(window_, "allow-insecure-tls-fallback-tip"),
                                optionSwitch("allow-insecure-tls-fallback"), {}, enabled);
  tls->setParent(privateRows);
  tls->hide();
  QWidget* udp = nullptr;
  if (!outgoingOnly) {
    auto* box = new QCheckBox;
    box->setObjectName("disable-udp-switch");
    const BridgeResult<QString> stored = core ? core->mainGetOptionSync("disable-udp") : BridgeResult<QString>(QString());
    box->setChecked(stored && stored.value() == "Y");
    box->setEnabled(enabled && !udpFixed);
    QObject::connect(box, &QCheckBox::clicked, box, [window, redraw](bool on) {
      spawnTask([window, redraw, on]() -> QCoro::Task<> {
        bridge::Bridge* core = window->bridge();
        if (!core) co_return;
        QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetOption("disable-udp", on ? "Y" : "N");
        co_await writing;
        redraw();
      });
    });
    udp = new NetworkRow(window_, "disable-udp", ":/assets/screen_share.svg", "Disable UDP", twoTips(window_, "disable-udp-tip"),
                         box, {}, enabled);
    udp->setParent(privateRows);
    udp->hide();
  }
  spawnTask([window, alive, guard = QPointer<QWidget>(privateRows), tls, udp]() -> QCoro::Task<> {
    bridge::Bridge* core = window->bridge();
    if (!core) co_return;
    QCoro::Task<BridgeResult<bool>> asking = core->mainIsUsingPublicServer();
    const BridgeResult<bool> isPublic = co_await asking;
    if (!guard || alive.expired()) co_return;
    if (!isPublic) {
      qDebug().noquote() << "mainIsUsingPublicServer failed:" << isPublic.error().message;
      co_return;
    }
    if (isPublic.value()) co_return;
    guard->layout()->addWidget(divider());
    guard->layout()->addWidget(tls);
    tls->show();
    if (udp) {
      guard->layout()->addWidget(divider());
      guard->layout()->addWidget(udp);
      udp->show();
    }
  });

  std::vector<QWidget*> separated;
  for (QWidget* row : rows) {
    if (!separated.empty() && row != privateRows) separated.push_back(divider());
    separated.push_back(row);
  }
  return settings::card(window_, "Network", separated);
}

}  // namespace vantor::ui
