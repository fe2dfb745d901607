#include "ui/desktop/pages/server_page.h"

#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/chat_page.h"
#include "ui/desktop/pages/file_transfer_log_page.h"
#include "ui/desktop/widgets/close_confirm_dialog.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/models/chat_model.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"
#include "ui/utils/platform_channel/platform_channel.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

namespace {

constexpr int kClickGuardMs = 120;

QString localOption(WindowContext& window, const QString& key) {
  bridge::Bridge* core = window.bridge();
  if (!core) return {};
  BridgeResult<QString> value = core->mainGetLocalOption(key);
  return value ? value.value() : QString();
}

bool allowRemoteCMModification(WindowContext& window) {
  return option2bool("allow-remote-cm-modification", localOption(window, "allow-remote-cm-modification"));
}

QString builtIn(WindowContext& window, const QString& key) {
  bridge::Bridge* core = window.bridge();
  if (!core) return {};
  BridgeResult<QString> value = core->mainGetBuildinOption(key);
  return value ? value.value() : QString();
}

std::shared_ptr<FFI> globalFfi(WindowContext& window) { return window.registry().find<FFI>(); }

SessionChatModel* chatOf(WindowContext& window) {
  std::shared_ptr<FFI> global = globalFfi(window);
  return global ? dynamic_cast<SessionChatModel*>(&global->chatModel()) : nullptr;
}

void withController(WindowContext& window, const std::function<void(WindowController&)>& act) {
  if (std::optional<WindowController> controller = window.controller()) act(*controller);
}

QPushButton* button(const QString& text, const QString& color, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFixedHeight(28);
  b->setStyleSheet(QString("QPushButton{background:%1;color:white;border-radius:10px;margin:4px;}").arg(color));
  return b;
}

DesktopMultiWindow* channelOf(WindowContext& window) {
  MultiWindowHost* host = window.windowHost();
  MultiWindowContext* made = host ? host->context(window.id()) : nullptr;
  return made ? &made->channel() : nullptr;
}

}  // namespace

CmWidths cmWidths(int available) {
  int a = available > 300 ? 700 - available : 300 - available;
  if (a < 0 || a > 50) a = 0;
  const int card = 300 - a;
  return {card, available > 300 ? available - card : 0};
}

QCoro::Task<> checkClickTime(WindowContext& window, int connId, std::function<void()> action) {
  if (allowRemoteCMModification(window)) {
    action();
    co_return;
  }
  const int64_t local = window.clock().unixMillis();
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return;
  QPointer<WindowContext> guard(&window);
  QCoro::Task<BridgeResult<bridge::Unit>> refreshing = bind.value()->cmCheckClickTime(connId);
  co_await refreshing;
  if (!guard) co_return;
  co_await window.clock().sleep(Millis{kClickGuardMs});
  if (!guard || !window.bridge()) co_return;
  QCoro::Task<BridgeResult<double>> asking = window.bridge()->cmGetClickTime();
  BridgeResult<double> remote = co_await asking;
  if (!guard || !remote) co_return;
  if (static_cast<double>(local) - remote.value() > kClickGuardMs) action();
}

QString ConnectionCard::elapsedText(int seconds) {
  const auto two = [](int v) { return QString::number(v).rightJustified(2, '0'); };
  return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

ConnectionCard::ConnectionCard(WindowContext& window, ServerModel& model, int connId, QWidget* parent)
    : QWidget(parent), window_(window), model_(model), connId_(connId) {
  setObjectName("cm_card_" + QString::number(connId));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  connect(&model_, &ServerModel::changed, this, &ConnectionCard::rebuild);
  std::weak_ptr<bool> alive = alive_;
  second_ = window.clock().startTimer(Millis{1000}, true, [this, alive] {
    if (alive.expired()) return;
    const Client* c = model_.client(connId_);
    if (c && c->authorized && !c->disconnected) {
      ++elapsed_;
      if (auto* time = findChild<QLabel*>("cm_state")) {
        time->setText(translated(window_, "Connected") + "  " + elapsedText(elapsed_));
      }
    }
  });
  rebuild();
}

void ConnectionCard::run(std::function<void()> action) {
  QCoro::Task<> guarded = checkClickTime(window_, connId_, std::move(action));
}

void ConnectionCard::rebuild() {
  const Client* found = model_.client(connId_);
  if (!found) return;
  const Client client = *found;
  delete body_;
  body_ = new QWidget(this);
  layout()->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  const auto tr = [this](const char* key) { return translated(window_, key); };

  // Header: avatar initial, name, peer ID, kind, state.
  auto* header = new QWidget(body_);
  header->setObjectName("cm_header");
  header->setStyleSheet("#cm_header{border-radius:10px;background:qlineargradient(x1:0,y1:0,x2:1,y2:1,"
                        "stop:0 #1E88E5,stop:1 #0D47A1);} QLabel{color:white;}");
  auto* headerRow = new QHBoxLayout(header);
  auto* avatar = new QLabel(client.name.isEmpty() ? QString("?") : client.name.left(1).toUpper(), header);
  avatar->setFixedSize(70, 70);
  avatar->setAlignment(Qt::AlignCenter);
  avatar->setStyleSheet("font-size:55px;font-weight:bold;border-radius:15px;background:rgba(255,255,255,40);");
  headerRow->addWidget(avatar);
  auto* lines = new QVBoxLayout();
  auto* name = new QLabel(client.name, header);
  name->setObjectName("cm_name");
  name->setStyleSheet("font-size:20px;font-weight:bold;");
  lines->addWidget(name);
  lines->addWidget(new QLabel("(" + client.peerId + ")", header));
  QString kind;
  switch (client.type()) {
    case ClientType::terminal: kind = tr("Terminal"); break;
    case ClientType::file: kind = tr("Transfer file"); break;
    case ClientType::camera: kind = tr("View camera"); break;
    default: break;
  }
  if (!client.portForward.isEmpty()) kind = "Port Forward: " + client.portForward;
  if (!kind.isEmpty()) {
    auto* kindLabel = new QLabel(kind, header);
    kindLabel->setObjectName("cm_kind");
    lines->addWidget(kindLabel);
  }
  QString state = !client.authorized       ? tr("Request access to your device") + "..."
                  : client.disconnected    ? tr("Disconnected")
                                           : tr("Connected");
  if (client.authorized) state += "  " + elapsedText(elapsed_);
  auto* stateLabel = new QLabel(state, header);
  stateLabel->setObjectName("cm_state");
  lines->addSpacing(10);
  lines->addWidget(stateLabel);
  headerRow->addLayout(lines, 1);
  const ClientType type = client.type();
  if (client.authorized && (type == ClientType::remote || type == ClientType::file || type == ClientType::camera)) {
    auto* side = new QToolButton(header);
    side->setObjectName("cm_side_toggle");
    side->setIcon(QIcon(type == ClientType::file ? ":/assets/file_transfer.svg" : ":/assets/chat2.svg"));
    side->setToolTip(type == ClientType::file ? tr("Transfer file") : tr("Chat"));
    side->setAccessibleName(side->toolTip());
    connect(side, &QToolButton::clicked, this, [this, type, client] {
      run([this, type, client] {
        SessionChatModel* chat = chatOf(window_);
        if (!chat) return;
        if (type == ClientType::file) {
          QCoro::Task<> toggling = chat->toggleCMFilePage();
        } else {
          QCoro::Task<> toggling = chat->toggleCMChatPage(MessageKey{client.peerId, client.id});
        }
      });
    });
    headerRow->addWidget(side, 0, Qt::AlignTop);
  }
  column->addWidget(header);

  // Permissions, for screens and cameras still connected.
  if ((type == ClientType::remote || type == ClientType::camera) && !client.disconnected) {
    auto* board = new QWidget(body_);
    board->setObjectName("cm_permissions");
    board->setFixedHeight(160);
    auto* boardColumn = new QVBoxLayout(board);
    auto* title = new QLabel(tr("Permissions"), board);
    title->setStyleSheet("font-size:16px;font-weight:bold;");
    boardColumn->addWidget(title);
    auto* grid = new QGridLayout();
    grid->setSpacing(10);
    boardColumn->addLayout(grid);
    boardColumn->addStretch();
    if (type == ClientType::remote) {
      const bool changeable = builtIn(window_, "enable-perm-change-in-accept-window") != "N";
      struct Perm {
        const char* label;
        const char* name;
        bool Client::*field;
      };
      std::vector<Perm> perms = {{"Enable keyboard/mouse", "keyboard", &Client::keyboard},
                                 {"Enable clipboard", "clipboard", &Client::clipboard},
                                 {"Enable file copy and paste", "file", &Client::file},
                                 {"Enable remote restart", "restart", &Client::restart}};
      bridge::Bridge* core = window_.bridge();
      BridgeResult<QString> impls = core ? core->mainSupportedPrivacyModeImpls() : BridgeResult<QString>(QString("[]"));
      if (impls && impls.value() != "[]") perms.push_back({"Enable privacy mode", "privacy_mode", &Client::privacyMode});
      int index = 0;
      for (const Perm& perm : perms) {
        const bool on = client.*perm.field;
        auto* icon = new QToolButton(board);
        icon->setObjectName(QString("cm_perm_") + perm.name);
        icon->setFixedSize(48, 48);
        icon->setText(tr(perm.label).left(1));
        icon->setToolTip(tr(perm.label) + ": " + (on ? "ON" : "OFF"));
        icon->setAccessibleName(icon->toolTip());
        const QString color = !on ? "#9E9E9E" : changeable ? "#0071FF" : "rgba(0,113,255,153)";
        icon->setStyleSheet(QString("QToolButton{background:%1;color:white;border-radius:6px;}").arg(color));
        icon->setEnabled(changeable);
        const QString permName = perm.name;
        bool Client::*field = perm.field;
        connect(icon, &QToolButton::clicked, this, [this, permName, field, on] {
          run([this, permName, field, on] {
            if (bridge::Bridge* core = window_.bridge()) {
              QCoro::Task<BridgeResult<bridge::Unit>> switching = core->cmSwitchPermission(connId_, permName, !on);
            }
            if (Client* c = model_.client(connId_)) c->*field = !on;
            rebuild();
          });
        });
        grid->addWidget(icon, index / 4, index % 4);
        ++index;
      }
    }
    column->addWidget(board);
  }
  column->addStretch();

  // The control panel.
  auto* panel = new QVBoxLayout();
  panel->setContentsMargins(0, 0, 0, 8);
  const int id = client.id;
  const auto closeConnection = [this, id] {
    if (bridge::Bridge* core = window_.bridge()) QCoro::Task<BridgeResult<bridge::Unit>> closing = core->cmCloseConnection(id);
  };
  if (!client.authorized) {
    auto* row = new QHBoxLayout();
    if (model_.approveMode() != "password") {
      QPushButton* accept = button(tr("Accept"), "#0071FF", body_);
      accept->setObjectName("cm_accept");
      connect(accept, &QPushButton::clicked, this, [this, client] {
        run([this, client] {
          model_.sendLoginResponse(client, true);
          withController(window_, [](WindowController& w) { w.minimize(); });
        });
      });
      row->addWidget(accept);
    }
    QPushButton* cancel = button(tr("Cancel"), "transparent", body_);
    cancel->setObjectName("cm_cancel");
    cancel->setStyleSheet("QPushButton{border:1px solid grey;border-radius:10px;margin:4px;}");
    connect(cancel, &QPushButton::clicked, this, [this, closeConnection] { run(closeConnection); });
    row->addWidget(cancel);
    panel->addLayout(row);
  } else if (!client.disconnected) {
    bridge::Bridge* core = window_.bridge();
    if (client.inVoiceCall) {
      QPushButton* stop = button(tr("Stop voice call"), "#E53935", body_);
      stop->setObjectName("cm_stop_voice_call");
      connect(stop, &QPushButton::clicked, this, [this, id] {
        run([this, id] {
          if (window_.bridge()) QCoro::Task<BridgeResult<bridge::Unit>> c = window_.bridge()->cmCloseVoiceCall(id);
        });
      });
      panel->addWidget(stop);
    }
    if (client.incomingVoiceCall) {
      auto* row = new QHBoxLayout();
      for (bool accept : {true, false}) {
        QPushButton* b = button(accept ? tr("Accept") : tr("Dismiss"), accept ? "#0071FF" : "#E53935", body_);
        b->setObjectName(accept ? "cm_accept_voice_call" : "cm_dismiss_voice_call");
        connect(b, &QPushButton::clicked, this, [this, id, accept] {
          run([this, id, accept] {
            if (window_.bridge())
              QCoro::Task<BridgeResult<bridge::Unit>> c = window_.bridge()->cmHandleIncomingVoiceCall(id, accept);
          });
        });
        row->addWidget(b);
      }
      panel->addLayout(row);
    }
    if (client.fromSwitch) {
      QPushButton* back = button(tr("Switch Sides"), "#7E57C2", body_);
      back->setObjectName("cm_switch_sides");
      connect(back, &QPushButton::clicked, this, [this, id] {
        run([this, id] {
          if (window_.bridge()) QCoro::Task<BridgeResult<bridge::Unit>> c = window_.bridge()->cmSwitchBack(id);
        });
      });
      panel->addWidget(back);
    }
    (void)core;
    QPushButton* disconnect = button(tr("Disconnect"), "#E53935", body_);
    disconnect->setObjectName("cm_disconnect");
    connect(disconnect, &QPushButton::clicked, this, [this, closeConnection] { run(closeConnection); });
    panel->addWidget(disconnect);
  } else {
    QPushButton* close = button(tr("Close"), "#0071FF", body_);
    close->setObjectName("cm_close");
    connect(close, &QPushButton::clicked, this, [this, id] {
      run([this, id] {
        [](WindowContext* window, int id) -> QCoro::Task<> {
          QPointer<WindowContext> guard(window);
          if (!window->bridge()) co_return;
          QCoro::Task<BridgeResult<bridge::Unit>> removing = window->bridge()->cmRemoveDisconnectedConnection(id);
          co_await removing;
          if (!guard || !window->bridge()) co_return;
          QCoro::Task<BridgeResult<uint64_t>> counting = window->bridge()->cmGetClientsLength();
          BridgeResult<uint64_t> left = co_await counting;
          if (guard && left && left.value() == 0) withController(*window, [](WindowController& w) { w.close(); });
        }(&window_, id);
      });
    });
    panel->addWidget(close);
  }
  column->addLayout(panel);
}

ConnectionManager::ConnectionManager(WindowContext& window, ServerModel& model, QWidget* parent)
    : QWidget(parent), window_(window), model_(model) {
  setObjectName("cm_manager");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  views_ = new QStackedWidget(this);
  column->addWidget(views_);

  waiting_ = new QWidget(views_);
  auto* waitingColumn = new QVBoxLayout(waiting_);
  waitingColumn->setContentsMargins(0, 0, 0, 0);
  auto* title = new QWidget(waiting_);
  title->setFixedHeight(28);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(4, 0, 4, 0);
  titleRow->addStretch();
  auto* close = new QToolButton(title);
  close->setObjectName("cm_waiting_close");
  close->setText("×");
  close->setToolTip(translated(window, "Close"));
  close->setAccessibleName(close->toolTip());
  connect(close, &QToolButton::clicked, this, [this] { withController(window_, [](WindowController& w) { w.close(); }); });
  titleRow->addWidget(close);
  waitingColumn->addWidget(title);
  auto* waitingText = new QLabel(translated(window, "Waiting"), waiting_);
  waitingText->setObjectName("cm_waiting");
  waitingText->setAlignment(Qt::AlignCenter);
  waitingColumn->addWidget(waitingText, 1);
  views_->addWidget(waiting_);

  tabsView_ = new QWidget(views_);
  auto* tabsRow = new QHBoxLayout(tabsView_);
  tabsRow->setContentsMargins(0, 0, 0, 0);
  side_ = new QWidget(tabsView_);
  side_->setObjectName("cm_side_page");
  auto* sideColumn = new QVBoxLayout(side_);
  sideColumn->setContentsMargins(0, 0, 0, 0);
  tabsRow->addWidget(side_);
  std::shared_ptr<StateGlobal> state = window.registry().find<StateGlobal>();
  if (!state) state = window.registry().put(std::make_shared<StateGlobal>(window.id(), nullptr, window.bridge()));
  DesktopTabOptions options;
  options.showMaximize = false;
  options.maxLabelWidth = 100;
  tabBar_ = new DesktopTab(model.tabController(), *state, window.clock(), window.frames(),
                           DesktopTab::doubleClickTimeOf(window.bridge()), std::move(options));
  tabsRow->addWidget(tabBar_);
  views_->addWidget(tabsView_);
  tabBar_->installEventFilter(this);

  model.tabController().onSelected = [this](QString key) { onSelected(key); };
  if (SessionChatModel* chat = chatOf(window)) chat->setIsConnManager(true);
  connect(&model, &ServerModel::changed, this, &ConnectionManager::refresh);
  refresh();
  QCoro::Task<> loading = model.updateClientState();
}

void ConnectionManager::refresh() {
  views_->setCurrentWidget(model_.clients().empty() ? waiting_ : tabsView_);
  showSidePage();
  layoutColumns();
}

void ConnectionManager::showSidePage() {
  const int selected = model_.tabController().selected();
  const auto& clients = model_.clients();
  delete sideContent_;
  if (selected < 0 || selected >= static_cast<int>(clients.size())) return;
  std::shared_ptr<FFI> global = globalFfi(window_);
  if (!global) return;
  if (clients[selected].type() == ClientType::file) {
    global->cmFileModel().updateCurrentClientId(clients[selected].id);
    sideContent_ = new FileTransferLogPage(window_, global->cmFileModel(), side_);
  } else if (SessionChatModel* chat = chatOf(window_)) {
    sideContent_ = new ChatPage(window_, *chat, ChatPageType::desktopCM, side_);
  }
  if (sideContent_) side_->layout()->addWidget(sideContent_);
}

void ConnectionManager::onSelected(const QString& key) {
  bool ok = false;
  const int id = key.toInt(&ok);
  if (!ok) return;
  Client* client = model_.client(id);
  if (!client) return;
  if (SessionChatModel* chat = chatOf(window_)) {
    chat->changeCurrentKey(MessageKey{client->peerId, client->id});
    if (client->unreadCount > 0) {
      client->unreadCount = 0;
      QCoro::Task<> showing = chat->showChatPage(MessageKey{client->peerId, client->id});
    }
  }
  withController(window_, [&](WindowController& w) { w.setTitle(client->peerId); });
  if (std::shared_ptr<FFI> global = globalFfi(window_)) global->cmFileModel().updateCurrentClientId(id);
  showSidePage();
}

void ConnectionManager::layoutColumns() {
  widths_ = cmWidths(width());
  // Explicit minimums of 0 so that the columns never hold the window wider than it is.
  side_->setVisible(widths_.side > 0);
  side_->setMinimumWidth(0);
  side_->setMaximumWidth(std::max(widths_.side, 0));
  tabBar_->setMinimumWidth(0);
  tabBar_->setMaximumWidth(widths_.card);
}

void ConnectionManager::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutColumns();
}

bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) model_.cancelCmHiddenTimer();
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<bool> ConnectionManager::handleWindowCloseButton() {
  QPointer<ConnectionManager> guard(this);
  bool close = true;
  if (model_.tabController().length() >= 2 && localOption(window_, "enable-confirm-closing-tabs") != "N") {
    QCoro::Task<bool> asking = closeConfirmDialog(window_);
    close = co_await asking;
  }
  if (close && guard) withController(window_, [](WindowController& w) { w.close(); });
  co_return close;
}

DesktopServerPage::DesktopServerPage(WindowContext& window, QWidget* parent) : QWidget(parent), window_(&window), windowAlive_(&window) {
  setObjectName("cm");
  ServerModel& model = ServerModel::of(window);
  model.tabController().onRemoved = [this](int, QString) {
    if (ServerModel::of(*window_).tabController().length() == 0)
      withController(*window_, [](WindowController& w) { w.close(); });
  };
  model.setWindowHooks({.show = [this] { withController(*window_, [](WindowController& w) { w.show(); }); },
                        .hide = [this] { withController(*window_, [](WindowController& w) { w.hide(); }); },
                        .close = [this] { withController(*window_, [](WindowController& w) { w.close(); }); },
                        .toFront =
                            [this] {
                              withController(*window_, [](WindowController& w) {
                                w.show();
                                w.focus();
                              });
                            },
                        .minimize = [this] { withController(*window_, [](WindowController& w) { w.minimize(); }); },
                        .card = [this](const Client& client) -> QWidget* {
                          return new ConnectionCard(*window_, ServerModel::of(*window_), client.id);
                        }});
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  manager_ = new ConnectionManager(window, model, this);
  column->addWidget(manager_);
  if (DesktopMultiWindow* channel = channelOf(window)) channel->addListener(this);
}

DesktopServerPage::~DesktopServerPage() {
  // The window's channel goes with its context; a page that outlives it has nothing to leave.
  if (!windowAlive_) return;
  if (DesktopMultiWindow* channel = channelOf(*window_)) channel->removeListener(this);
}

void DesktopServerPage::onWindowClose() { QCoro::Task<> closing = closeAndTerminate(); }

QCoro::Task<> DesktopServerPage::closeAndTerminate() {
  WindowContext* window = window_;
  QPointer<WindowContext> guard(window);
  QCoro::Task<> closing = ServerModel::of(*window).closeAll(true);
  co_await closing;
  if (!guard) co_return;
  BridgeResult<bridge::Unit> ended = LmPlatformChannel::of(*window).terminate();
  if (!ended) qWarning().noquote() << "terminate failed:" << ended.error().message;
}

}  // namespace vantor::ui
