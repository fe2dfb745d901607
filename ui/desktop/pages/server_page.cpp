#include "ui/desktop/pages/server_page.h"

#include <QActionGroup>
#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/audio_input.h"
#include "ui/common/my_group.h"
#include "ui/common/name_colors.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/window_helpers.h"
#include "ui/common/widgets/avatar.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/remote_block.h"
#include "ui/common/widgets/chat_page.h"
#include "ui/desktop/pages/file_transfer_log_page.h"
#include "ui/desktop/widgets/close_confirm_dialog.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/small_buttons.h"
#include "ui/models/chat_model.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/platform_model/platform_ffi.h"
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

// To the front for something the local user must see: a minimised window (an accepted request
// minimises it) comes back first.
void windowOnTop(WindowContext& window) {
  withController(window, [](WindowController& w) {
    w.unminimize();
    w.show();
    w.focus();
  });
}

QPushButton* button(const QString& text, const QString& color, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  // At least 28 high, taller when the desktop's font needs it: the style's margin takes 8 of it.
  b->setMinimumHeight(28);
  b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  b->setStyleSheet(QString("QPushButton{background:%1;color:white;border-radius:10px;margin:4px;}").arg(color));
  return b;
}

// Dragging it moves the window (the frameless window has no title bar of the system's).
class DragArea : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  }
};

// A window that the shell made not resizable keeps its size fixed; the side page's toggle
// changes that fixed size.
void resizeCmFrame(QWidget* frame, QSize size) {
  if (frame->minimumSize() == frame->maximumSize()) {
    frame->setFixedSize(size);
  } else {
    frame->resize(size);
  }
  QScreen* screen = frame->screen() ? frame->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  frame->move(area.right() + 1 - size.width(), area.top());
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

QCoro::Task<QMenu*> showCmAudioInputMenu(WindowContext& window, QWidget* parent, QPoint globalPos) {
  QPointer<WindowContext> guard(&window);
  QPointer<QWidget> owner(parent);
  QCoro::Task<AudioInputList> loading = AudioInput::load(window, true);
  const AudioInputList inputs = co_await loading;
  if (!guard || !owner) co_return nullptr;
  if (inputs.devices.isEmpty()) {
    msgBox(window, OverlayDialogManager::of(window),
           {.type = "custom-nocancel-info", .title = "Prompt", .text = "no_audio_input_device_tip"});
    co_return nullptr;
  }
  auto* menu = new QMenu(owner);
  menu->setObjectName("cm_audio_input_menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet("QMenu::item{height:18px;}");
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  const QFontMetrics metrics(menu->font());
  for (const QString& device : inputs.devices) {
    QAction* line = menu->addAction(metrics.elidedText(device, Qt::ElideRight, 220));
    line->setToolTip(device);
    line->setCheckable(true);
    line->setChecked(device == inputs.current);
    group->addAction(line);
    QObject::connect(line, &QAction::triggered, menu, [guard, device] {
      if (guard) QCoro::Task<BridgeResult<bridge::Unit>> setting = AudioInput::setDevice(*guard, device, true);
    });
  }
  menu->popup(globalPos);
  co_return menu;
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
  // Adding a tab selects it without the selection's effects (chat, file log, title): the new
  // card brings them once it is drawn, unless another tab took the selection meanwhile.
  QPointer<ConnectionCard> self(this);
  window.frames().addPostFrameCallback([self] {
    if (!self) return;
    DesktopTabController& tabs = self->model_.tabController();
    const QString key = QString::number(self->connId_);
    const int selected = tabs.selected();
    if (selected < 0 || selected >= tabs.length() || tabs.tabs()[selected].key != key || !tabs.onSelected) {
      // Out of view (a reload selects only its last card), the connection's file log still
      // starts now: the log drops what comes for a connection without one.
      if (std::shared_ptr<FFI> global = globalFfi(self->window_)) global->cmFileModel().ensureLog(self->connId_);
      return;
    }
    tabs.onSelected(key);
  });
}

void ConnectionCard::run(std::function<void()> action) {
  // The guard waits for the core: the connection may go meanwhile and take this card with it.
  QPointer<ConnectionCard> self(this);
  QCoro::Task<> guarded = checkClickTime(window_, connId_, [self, action = std::move(action)] {
    if (self) action();
  });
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
  const QString initial = client.name.isEmpty() ? QString("?") : avatarLetter(client.name);
  const QColor initialColor = str2color(client.name);
  AvatarOptions avatarLook;
  avatarLook.borderRadius = 15;
  avatarLook.fallback = [initial, initialColor] {
    auto* letter = new QLabel(initial);
    letter->setObjectName("cm_avatar_initial");
    letter->setFixedSize(70, 70);
    letter->setAlignment(Qt::AlignCenter);
    letter->setStyleSheet(QString("font-size:55px;font-weight:bold;color:white;border-radius:15px;background:%1;")
                              .arg(initialColor.name()));
    return letter;
  };
  QWidget* avatar = buildAvatarWidget(window_, client.avatar, 70, avatarLook, header);
  avatar->setObjectName(qobject_cast<QLabel*>(avatar) ? "cm_avatar_initial" : "cm_avatar");
  headerRow->addWidget(avatar, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout();
  // The name, ID and port come from the peer: shown as they are, never as markup.
  auto* name = new QLabel(client.name, header);
  name->setObjectName("cm_name");
  name->setTextFormat(Qt::PlainText);
  QString nameStyle = "font-size:20px;font-weight:bold;";
  if (std::optional<QString> family = qvFont(client.name)) nameStyle += QString("font-family:'%1';").arg(*family);
  name->setStyleSheet(nameStyle);
  name->setToolTip(plainToolTip(client.name));
  lines->addWidget(name);
  auto* peerId = new QLabel("(" + client.peerId + ")", header);
  peerId->setTextFormat(Qt::PlainText);
  lines->addWidget(peerId);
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
    kindLabel->setTextFormat(Qt::PlainText);
    lines->addWidget(kindLabel);
  }
  QString state = !client.authorized       ? tr("Request access to your device") + "..."
                  : client.disconnected    ? tr("Disconnected")
                                           : tr("Connected");
  if (client.authorized) state += "  " + elapsedText(elapsed_);
  // The waiting line is longer than a narrow card: it shrinks, then ends in an ellipsis.
  auto* stateLabel = new FittingLabel(state, header);
  stateLabel->setObjectName("cm_state");
  lines->addSpacing(10);
  lines->addWidget(stateLabel);
  headerRow->addLayout(lines, 1);
  const ClientType type = client.type();
  if (client.authorized && (type == ClientType::remote || type == ClientType::file || type == ClientType::camera)) {
    auto* side = new QToolButton(header);
    side->setObjectName("cm_side_toggle");
    side->setAutoRaise(true);
    side->setIconSize(QSize(24, 24));
    side->setStyleSheet("QToolButton{background:transparent;border:none;}");
    side->setIcon(QIcon(svgPixmap(type == ClientType::file ? ":/assets/file_transfer.svg" : ":/assets/chat2.svg", QSize(24, 24))));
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
        icon->setIcon(QIcon(svgPixmap(QString(":/assets/cm_perm_%1.svg").arg(perm.name), QSize(30, 30))));
        icon->setIconSize(QSize(30, 30));
        icon->setToolTip(tr(perm.label) + ": " + (on ? "ON" : "OFF"));
        icon->setAccessibleName(icon->toolTip());
        const QString color = !on ? "#9E9E9E" : changeable ? "#0071FF" : "rgba(0,113,255,153)";
        icon->setStyleSheet(QString("QToolButton{background:%1;color:white;border-radius:6px;}").arg(color));
        icon->setEnabled(changeable);
        const QString permName = perm.name;
        bool Client::*field = perm.field;
        connect(icon, &QToolButton::clicked, this, [this, permName, field] {
          run([this, permName, field] {
            // Inverted from the state at the time the tap runs: a tap that waited in the guard
            // behind another one undoes it instead of repeating it.
            Client* c = model_.client(connId_);
            if (!c) return;
            const bool next = !(c->*field);
            if (bridge::Bridge* core = window_.bridge()) {
              QCoro::Task<BridgeResult<bridge::Unit>> switching = core->cmSwitchPermission(connId_, permName, next);
            }
            c->*field = next;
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
      QPushButton* input = button(tr("Audio input"), "#0071FF", body_);
      input->setObjectName("cm_audio_input");
      input->setIcon(QIcon(svgPixmap(":/assets/cm_phone.svg", QSize(14, 14))));
      input->setIconSize(QSize(14, 14));
      connect(input, &QPushButton::pressed, this, [this] {
        const QPoint at = QCursor::pos();
        run([this, at] { QCoro::Task<QMenu*> showing = showCmAudioInputMenu(window_, this, at); });
      });
      panel->addWidget(input);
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
  titleRow->setContentsMargins(0, 0, 4, 0);
  titleRow->setSpacing(0);
  auto* appIcon = new QLabel(title);
  appIcon->setObjectName("cm_app_icon");
  appIcon->setPixmap(svgPixmap(":/assets/icon.svg", QSize(30, 30)));
  appIcon->setFixedSize(38, 28);
  appIcon->setContentsMargins(4, 0, 4, 0);
  appIcon->setAlignment(Qt::AlignCenter);
  titleRow->addWidget(appIcon);
  auto* drag = new DragArea(title);
  drag->setObjectName("cm_drag_area");
  titleRow->addWidget(drag, 1);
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
  side_ = new QWidget();
  side_->setObjectName("cm_side_page");
  auto* sideColumn = new QVBoxLayout(side_);
  sideColumn->setContentsMargins(0, 0, 0, 0);
  std::shared_ptr<StateGlobal> state = window.registry().find<StateGlobal>();
  if (!state) state = window.registry().put(std::make_shared<StateGlobal>(window.id(), nullptr, window.bridge()));
  DesktopTabOptions options;
  options.showMaximize = false;
  options.maxLabelWidth = 100;
  options.labelBuilder = [this](const QString& key, const QString& label) { return tabLabel(key, label); };
  options.onCloseButton = [this] { QCoro::Task<bool> closing = handleWindowCloseButton(); };
  tabBar_ = new DesktopTab(model.tabController(), *state, window.clock(), window.frames(),
                           DesktopTab::doubleClickTimeOf(window.bridge()), std::move(options));
  tabBar_->followWindowTheme(window);
  // Unless the remote user may change this window, the cards refuse local pointer input and
  // the keyboard focus while the remote user moves the mouse, and the side page is masked too.
  blockable_ = !allowRemoteCMModification(window);
  if (blockable_) {
    const BlockCheck always = []() -> QCoro::Task<BridgeResult<bool>> { co_return true; };
    tabBar_->setFocusPolicy(Qt::NoFocus);
    cardHolder_ = buildRemoteBlock(window, cardBlocked_, tabBar_, false, always, tabsView_);
    cardHolder_->setObjectName("cm_card_block");
    sideHolder_ = buildRemoteBlock(window, sidePageBlocked_, side_, true, always, tabsView_);
    sideHolder_->setObjectName("cm_side_block");
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) recheckBlocks();
    });
  } else {
    side_->setParent(tabsView_);
    tabBar_->setParent(tabsView_);
    cardHolder_ = tabBar_;
    sideHolder_ = side_;
  }
  // The columns take the widths worked out from the window's, whatever their content asks.
  sideHolder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  cardHolder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  tabsRow->addWidget(sideHolder_);
  tabsRow->addWidget(cardHolder_);
  views_->addWidget(tabsView_);
  // A press lands on the control under the pointer, which keeps it: the tab window's own
  // filter would miss it, so the application's events are watched.
  qApp->installEventFilter(this);

  model.tabController().onSelected = [this](QString key) { onSelected(key); };
  setChatHooks();
  connect(&model, &ServerModel::changed, this, &ConnectionManager::refresh);
  refresh();
  QCoro::Task<> loading = model.updateClientState();
}

void ConnectionManager::recheckBlocks() {
  if (!blockable_) return;
  // Both flags are decided on copies that live in the task: the manager may go during the
  // 120 ms wait.
  [](QPointer<ConnectionManager> self) -> QCoro::Task<> {
    Observable<bool> card(self->cardBlocked_.value());
    Observable<bool> side(self->sidePageBlocked_.value());
    QCoro::Task<BridgeResult<bridge::Unit>> cardCheck = shouldBeBlocked(self->window_, card);
    QCoro::Task<BridgeResult<bridge::Unit>> sideCheck = shouldBeBlocked(self->window_, side);
    co_await cardCheck;
    co_await sideCheck;
    if (!self) co_return;
    self->cardBlocked_.set(card.value());
    self->sidePageBlocked_.set(side.value());
  }(QPointer<ConnectionManager>(this));
}

QWidget* ConnectionManager::tabLabel(const QString& key, const QString& label) {
  auto* holder = new QWidget();
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* text = new QLabel(label, holder);
  text->setObjectName("tab_label");
  text->setTextFormat(Qt::PlainText);
  text->setToolTip(key);
  row->addWidget(text);
  auto* badge = new QLabel(holder);
  badge->setObjectName("cm_unread_" + key);
  badge->setFixedSize(16, 16);
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet("background:red;color:white;border-radius:8px;font-size:10px;");
  row->addWidget(badge);
  bool ok = false;
  const int id = key.toInt(&ok);
  const auto update = [this, badge, id, ok] {
    const Client* client = ok ? model_.client(id) : nullptr;
    const int count = client ? client->unreadCount : 0;
    badge->setText(QString::number(count));
    badge->setVisible(count > 0);
  };
  update();
  connect(&model_, &ServerModel::changed, badge, update);
  return holder;
}

void ConnectionManager::setChatHooks() {
  std::shared_ptr<FFI> global = globalFfi(window_);
  SessionChatModel* chat = chatOf(window_);
  if (!global || !chat) return;
  chat->setIsConnManager(true);
  QPointer<ConnectionManager> self(this);
  const auto selectedKey = [self]() -> std::optional<QString> {
    if (!self) return std::nullopt;
    DesktopTabController& tabs = self->model_.tabController();
    const int selected = tabs.selected();
    if (selected < 0 || selected >= tabs.length()) return std::nullopt;
    return tabs.tabs()[selected].key;
  };
  ChatWindowHooks hooks;
  hooks.clients = [self] {
    std::vector<ChatClient> out;
    if (!self) return out;
    for (const Client& c : self->model_.clients()) out.push_back({c.id, c.peerId, c.name, c.disconnected, c.unreadCount});
    return out;
  };
  hooks.cmSelectedTabKey = selectedKey;
  hooks.jumpTo = [self](int connId) {
    if (self) self->model_.jumpTo(connId);
  };
  hooks.addClientUnread = [self](int connId) {
    if (!self) return;
    if (const Client* c = self->model_.client(connId)) self->model_.setUnreadCount(connId, c->unreadCount + 1);
  };
  hooks.clearClientUnread = [self](int connId) {
    if (self) self->model_.setUnreadCount(connId, 0);
  };
  hooks.showCmWindow = [self](std::optional<QSize> size) -> QCoro::Task<> {
    if (!self) co_return;
    if (size) resizeCmFrame(self->window(), *size);
    withController(self->window_, [](WindowController& w) { w.show(); });
  };
  hooks.cmWindowOnTop = [self] {
    if (self) windowOnTop(self->window_);
  };
  chat->setWindowHooks(std::move(hooks));
  // A file-log line counts as unread unless its connection's side page is in view.
  CmFileClients files;
  files.viewing = [self, selectedKey, chat](int64_t connId) {
    const std::optional<QString> selected = selectedKey();
    return self && chat->isShowCMSidePage() && selected && *selected == QString::number(connId);
  };
  files.unreadCount = [self](int64_t connId) -> std::optional<int> {
    const Client* c = self ? self->model_.client(static_cast<int>(connId)) : nullptr;
    if (!c) return std::nullopt;
    return c->unreadCount;
  };
  files.setUnreadCount = [self](int64_t connId, int count) {
    if (self) self->model_.setUnreadCount(static_cast<int>(connId), count);
  };
  global->cmFileModel().setClients(std::move(files));
}

void ConnectionManager::refresh() {
  views_->setCurrentWidget(model_.clients().empty() ? waiting_ : tabsView_);
  showSidePage();
  layoutColumns();
}

void ConnectionManager::showSidePage() {
  const int selected = model_.tabController().selected();
  const auto& clients = model_.clients();
  std::optional<std::pair<int, bool>> wanted;
  if (selected >= 0 && selected < static_cast<int>(clients.size()))
    wanted = std::make_pair(clients[selected].id, clients[selected].type() == ClientType::file);
  if (sideContent_ && wanted == sideShown_) return;
  delete sideContent_;
  sideShown_ = wanted;
  if (!wanted) return;
  std::shared_ptr<FFI> global = globalFfi(window_);
  if (!global) return;
  if (clients[selected].type() == ClientType::file) {
    global->cmFileModel().updateCurrentClientId(clients[selected].id);
    sideContent_ = new FileTransferLogPage(window_, global->cmFileModel(), side_);
  } else if (SessionChatModel* chat = chatOf(window_)) {
    auto* page = new ChatPage(window_, *chat, ChatPageType::desktopCM, side_);
    connect(&model_, &ServerModel::changed, page, &ChatPage::refreshReadOnly);
    sideContent_ = page;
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
    const MessageKey key{client->peerId, client->id};
    chat->changeCurrentKey(key);
    if (client->unreadCount > 0) {
      QPointer<ConnectionManager> self(this);
      window_.frames().addPostFrameCallback([self, id, key] {
        if (!self) return;
        self->model_.setUnreadCount(id, 0);
        if (SessionChatModel* chat = chatOf(self->window_)) QCoro::Task<> showing = chat->showChatPage(key);
      });
    }
  }
  // Named as every session window is: the peer, then this window's name.
  const BridgeResult<QString> name = appName(window_);
  const QString title = getWindowNameWithId(client->peerId, WindowType::kMain, name ? name.value() : QString());
  withController(window_, [&](WindowController& w) { w.setTitle(title); });
  if (std::shared_ptr<FFI> global = globalFfi(window_)) global->cmFileModel().updateCurrentClientId(id);
  showSidePage();
}

void ConnectionManager::layoutColumns() {
  widths_ = cmWidths(width());
  // Explicit minimums of 0 so that the columns never hold the window wider than it is.
  sideHolder_->setVisible(widths_.side > 0);
  sideHolder_->setMinimumWidth(0);
  sideHolder_->setMaximumWidth(std::max(widths_.side, 0));
  cardHolder_->setMinimumWidth(0);
  cardHolder_->setMaximumWidth(widths_.card);
}

void ConnectionManager::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutColumns();
}

bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) {
    auto* target = qobject_cast<QWidget*>(watched);
    if (target && (target == tabBar_ || tabBar_->isAncestorOf(target))) model_.cancelCmHiddenTimer();
  }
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

DesktopServerPage::DesktopServerPage(WindowContext& window, QWidget* parent, PlatformFfi* platform)
    : QWidget(parent), window_(&window), windowAlive_(&window) {
  setObjectName("cm");
  if (platform) {
    // The bundle stays in the registry when the page goes: a page built again (a language change
    // rebuilds the window) goes on with the chats and file logs of the one before.
    std::shared_ptr<FFI> global = window.registry().findOrPut<FFI>([platform] { return FFI::create(*platform); });
    global->ffiModel().updateEventListener(global->sessionId(), QString());
  }
  ServerModel& model = ServerModel::of(window);
  model.tabController().onRemoved = [this](int, QString) {
    if (ServerModel::of(*window_).tabController().length() == 0)
      withController(*window_, [](WindowController& w) { w.close(); });
  };
  model.setWindowHooks({.show = [this] { withController(*window_, [](WindowController& w) { w.show(); }); },
                        .hide = [this] { withController(*window_, [](WindowController& w) { w.hide(); }); },
                        .close = [this] { withController(*window_, [](WindowController& w) { w.close(); }); },
                        .toFront = [this] { windowOnTop(*window_); },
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
