#include "ui/desktop/pages/terminal_tab_page/terminal_tab_page.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QtDebug>

#include <algorithm>
#include <vector>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/audit_dialogs.h"
#include "ui/common/window_helpers.h"
#include "ui/desktop/pages/session_call_log.h"
#include "ui/desktop/screen/session_screen.h"
#include "ui/desktop/widgets/action_icon.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"
#include "ui/models/terminal_clipboard.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {

// Kept in the window's registry so that a rebuilt page goes on counting.
struct TerminalTabIds {
  int next = 1;
};

namespace {

std::optional<int> integerOf(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (value.typeId() == QMetaType::Double) {
    const double number = value.toDouble();
    if (number != static_cast<int>(number)) return std::nullopt;
    return static_cast<int>(number);
  }
  if (value.typeId() == QMetaType::QString) return std::nullopt;
  bool ok = false;
  const int number = value.toInt(&ok);
  return ok ? std::optional<int>(number) : std::nullopt;
}

TerminalConnectionParams connectionFrom(const QVariantMap& record) {
  TerminalConnectionParams params;
  params.peerId = record.value("id").toString();
  params.password = record.value("password").toString();
  params.loginMethod = record.value("loginMethod").toString();
  params.isSharedPassword = record.value("isSharedPassword").toBool();
  params.forceRelay = record.value("forceRelay").toBool();
  if (record.contains("connToken") && !record.value("connToken").isNull()) {
    params.connToken = record.value("connToken").toString();
  }
  return params;
}

// The peer part of a key when its last underscore stands at 1 or later, without parsing the id.
std::optional<QString> peerPart(const QString& key) {
  const qsizetype at = key.lastIndexOf('_');
  if (at < 1) return std::nullopt;
  return key.left(at);
}

}  // namespace

std::optional<std::pair<QString, int>> parseTerminalTabKey(const QString& key) {
  const qsizetype at = key.lastIndexOf('_');
  if (at < 1) {
    qDebug().noquote() << "[TerminalTabPage] Invalid tabKey format: " + key;
    return std::nullopt;
  }
  bool ok = false;
  const int id = key.mid(at + 1).toInt(&ok);
  if (!ok) {
    qDebug().noquote() << "[TerminalTabPage] Invalid terminalId in tabKey: " + key;
    return std::nullopt;
  }
  return std::make_pair(key.left(at), id);
}

QString terminalTabKey(const QString& peerId, int terminalId) { return peerId + "_" + QString::number(terminalId); }

TerminalTabPage::TerminalTabPage(PlatformFfi& platform, QVariantMap params, std::unique_ptr<TerminalTabBackend> backend,
                                 QWidget* parent)
    : SessionTabPage(platform, std::move(params), DesktopTabType::kTerminal, parent), backend_(std::move(backend)) {
  setObjectName("terminal_tab_page");
  SharedRegistry& registry = window_.registry();
  // A page built anew goes on with the next terminal id of the tabs it takes over.
  ids_ = rebuilt() ? registry.findOrPut<TerminalTabIds>([] { return std::make_shared<TerminalTabIds>(); })
                   : registry.put(std::make_shared<TerminalTabIds>());
  registerPage(this);

  TerminalClipboardNotice::Hooks hooks;
  hooks.canWrite = [this](const TerminalTabSource& source) { return canWriteTerminalClipboard(source); };
  hooks.readOption = [this] {
    bridge::Bridge* core = window_.bridge();
    if (!core) return QString();
    const bridge::BridgeResult<QString> value = core->mainGetLocalOption(TerminalClipboardNotice::kOption);
    return value ? value.value() : QString();
  };
  hooks.saveOption = [window = &window_](QString value) -> QCoro::Task<bool> {
    bridge::Bridge* core = window->bridge();
    if (!core) co_return false;
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> saving = core->mainSetLocalOption(TerminalClipboardNotice::kOption, value);
    const bridge::BridgeResult<bridge::Unit> saved = co_await saving;
    if (!saved) qDebug().noquote() << "[TerminalTabPage] option not saved: " + saved.error().message;
    co_return saved.ok();
  };
  hooks.writeClipboard = [](QString text) -> QCoro::Task<bool> {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) co_return false;
    clipboard->setText(text, QClipboard::Clipboard);
    co_return true;
  };
  hooks.translate = [this](const QString& key) { return tr(key); };
  notice_ = std::make_unique<TerminalClipboardNotice>(this, backend_->makeNoticeCoordinator(), std::move(hooks));

  controller_->onSelected = [this](QString key) { onSelected(key); };
  controller_->onRemoved = [this](int, QString key) {
    notice_->closeForTab(key);
    onRemoveId();
  };
  controller_->onCloseFromConnection = [this] { QCoro::Task<> closing = closeWindowFromConnection(); };

  TerminalConnectionParams first = connectionFrom(params_);
  if (!rebuilt() && !first.peerId.isEmpty()) {
    std::optional<int> id = integerOf(params_.value("terminalId"));
    if (!id) id = ids_->next++;
    controller_->add(createTerminalTab(first, *id));
  }

  DesktopTabOptions options;
  auto* add = new ActionIcon(tr("New tab"), sessionAddIcon(), [this] { addNewTerminalForCurrentPeer(); },
                             14, 28, {});
  add->setObjectName("new_terminal_tab");
  add->setAccessibleName(tr("New tab"));
  options.tail = add;
  options.tabMenuBuilder = [this](const QString& key) { return tabMenu(key); };
  addTabBar(std::move(options), 1);  // inside the border
  qApp->installEventFilter(this);
}

TerminalTabPage::~TerminalTabPage() {
  *alive_ = false;
  qApp->removeEventFilter(this);
  notice_->teardown();
  controller_->releasePages();
  unregisterPage(this);
  controller_->onCloseFromConnection = nullptr;
}

void TerminalTabPage::paintEvent(QPaintEvent*) {
  const AppTheme& theme = MyTheme::of(window_).theme();
  QPainter painter(this);
  painter.fillRect(rect(), theme.palette.color(QPalette::Base));
  painter.setPen(QPen(theme.colors.border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TerminalTabPage* TerminalTabPage::of(WindowContext& window) { return find<TerminalTabPage>(window); }

int TerminalTabPage::nextTerminalId() const { return ids_->next; }

QString TerminalTabPage::tr(const QString& key) const { return translated(window_, key); }

QString TerminalTabPage::tabLabel(const QString& peerId, int terminalId) const {
  QString alias;
  if (bridge::Bridge* core = window_.bridge()) {
    const bridge::BridgeResult<QString> read = core->mainGetPeerOptionSync(peerId, "alias");
    if (read) alias = read.value();
  }
  return (alias.isEmpty() ? peerId : alias) + " #" + QString::number(terminalId);
}

TabInfo TerminalTabPage::createTerminalTab(const TerminalConnectionParams& connection, int terminalId) {
  const QString key = terminalTabKey(connection.peerId, terminalId);
  const TerminalTabSource source{connection.peerId, key, terminalId};
  TerminalTabBackend::PageArgs args;
  args.connection = connection;
  args.tabs = controller_.get();
  args.tabKey = key;
  args.terminalId = terminalId;
  std::weak_ptr<bool> alive = alive_;
  // Through the window: the tab page that runs them may be a rebuilt one.
  WindowContext* window = &window_;
  args.onClipboardWriteSucceeded = [window, source] {
    if (TerminalTabPage* tabs = TerminalTabPage::of(*window)) tabs->clipboardNotice().writeSucceeded(source);
  };
  // Without a way to ask, pages report nothing and writes needing consent are dropped.
  if (canHandleClipboardWriteRequest()) {
    args.onClipboardWriteBlocked = [window, source](QString text) {
      if (TerminalTabPage* tabs = TerminalTabPage::of(*window)) tabs->clipboardNotice().writeBlocked(source, text);
    };
  }
  QWidget* page = backend_->createPage(std::move(args));
  return {.key = key,
          .label = tabLabel(connection.peerId, terminalId),
          .selectedIcon = QIcon::fromTheme("utilities-terminal"),
          .unselectedIcon = QIcon::fromTheme("utilities-terminal-symbolic"),
          .closable = true,
          .onClose = [window, key] {
            if (TerminalTabPage* tabs = TerminalTabPage::of(*window)) QCoro::Task<> closing = tabs->closeTab(key);
          },
          .page = page};
}

std::optional<QString> TerminalTabPage::selectedKey() const {
  if (controller_->length() == 0 || controller_->selected() < 0 || controller_->selected() >= controller_->length()) {
    return std::nullopt;
  }
  return controller_->tabs().at(controller_->selected()).key;
}

int TerminalTabPage::peerTabCount(const QString& peerId) const {
  int count = 0;
  for (const TabInfo& tab : controller_->tabs()) {
    const qsizetype at = tab.key.lastIndexOf('_');
    bool ok = false;
    if (at >= 1 && tab.key.left(at) == peerId && (tab.key.mid(at + 1).toInt(&ok), ok)) ++count;
  }
  return count;
}

void TerminalTabPage::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  const auto& tabs = controller_->tabs();
  const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const TabInfo& tab) { return peerPart(tab.key) == peerId; });
  if (found == tabs.end()) return;
  const std::optional<TerminalConnectionParams> connection = backend_->connectionOf(found->page.data());
  if (!connection) return;
  int id = 0;
  if (terminalId) {
    id = *terminalId;
    if (id >= ids_->next) ids_->next = id + 1;
  } else {
    id = freeTerminalId(peerId);
  }
  addTab(*connection, id);
}

int TerminalTabPage::freeTerminalId(const QString& peerId) {
  // A given id may have taken the counter's next one (the first tab's "terminalId", a restore).
  const auto& tabs = controller_->tabs();
  auto open = [&](int id) {
    const QString key = terminalTabKey(peerId, id);
    return std::any_of(tabs.begin(), tabs.end(), [&](const TabInfo& tab) { return tab.key == key; });
  };
  while (open(ids_->next)) ++ids_->next;
  return ids_->next++;
}

void TerminalTabPage::addTab(const TerminalConnectionParams& connection, int terminalId) {
  // A second page of an open terminal would take its place in the session, and going again
  // would leave the open tab without its terminal: the open tab is selected instead.
  if (controller_->jumpToByKey(terminalTabKey(connection.peerId, terminalId))) return;
  controller_->add(createTerminalTab(connection, terminalId));
}

void TerminalTabPage::addNewTerminalForCurrentPeer() {
  const std::optional<QString> key = selectedKey();
  if (!key) return;
  if (const auto parsed = parseTerminalTabKey(*key)) addNewTerminal(parsed->first);
}

QCoro::Task<> TerminalTabPage::restoreSessions(QString arguments) {
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(arguments.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !json.isObject()) {
    qDebug().noquote() << "Error parsing JSON arguments in _restoreSessions: " +
                              (error.error != QJsonParseError::NoError ? error.errorString() : QString("not an object"));
    co_return;
  }
  const QJsonObject object = json.object();
  std::vector<int> ids;
  for (const QJsonValue& item : object.value("persistent_sessions").toArray()) {
    if (!item.isDouble()) continue;
    const double number = item.toDouble();
    if (number != static_cast<int>(number)) continue;
    ids.push_back(static_cast<int>(number));
  }
  std::sort(ids.begin(), ids.end());
  QString peerId = object.value("peer_id").toString();
  if (peerId.isEmpty()) {
    const std::optional<QString> key = selectedKey();
    if (!key) {
      qDebug().noquote() << "[TerminalTabPage] Skip restore: no selected tab";
      co_return;
    }
    const qsizetype at = key->lastIndexOf('_');
    bool ok = false;
    if (at < 1 || (key->mid(at + 1).toInt(&ok), !ok)) co_return;
    peerId = key->left(at);
  }
  QSet<int> seeds;
  for (const TabInfo& tab : controller_->tabs()) {
    const qsizetype at = tab.key.lastIndexOf('_');
    bool ok = false;
    const int id = at >= 1 ? tab.key.mid(at + 1).toInt(&ok) : 0;
    if (ok && tab.key.left(at) == peerId) seeds.insert(id);
  }
  if (seeds.isEmpty()) {
    qDebug().noquote() << "[TerminalTabPage] Skip restore: no seed tab for peer " + peerId;
    co_return;
  }
  std::weak_ptr<bool> alive = alive_;
  bool first = true;
  for (int id : ids) {
    if (seeds.contains(id)) continue;
    seeds.insert(id);
    if (!first) {
      QCoro::Task<> waiting = window_.clock().sleep(kRestoreSpacing);
      co_await waiting;
      if (alive.expired()) co_return;
    }
    first = false;
    addNewTerminal(peerId, id);
  }
}

bool TerminalTabPage::persistent(const QString& peerId) {
  std::shared_ptr<FFI> session = backend_->existingConnection(peerId);
  bridge::Bridge* core = window_.bridge();
  if (!session || !core) return false;
  const bridge::BridgeResult<bool> on = core->sessionGetToggleOptionSync(session->sessionId(), "terminal-persistent");
  return on && on.value();
}

QCoro::Task<> TerminalTabPage::closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount,
                                                           bool persistAll) {
  if (closingAll_) persistAll = true;
  const std::optional<std::pair<QString, int>> parsed = parseTerminalTabKey(key);
  if (!parsed) co_return;
  if (!backend_->existingConnection(parsed->first)) co_return;
  if (persistent(parsed->first)) {
    if (persistAll) co_return;
    const int count = peerTabCount ? *peerTabCount : this->peerTabCount(parsed->first);
    if (count <= 1) co_return;
  }
  QCoro::Task<> closing = backend_->closeTerminal(parsed->first, parsed->second);
  co_await closing;
}

QCoro::Task<> TerminalTabPage::closeTab(QString key) {
  if (closingKeys_.contains(key)) co_return;
  closingKeys_.insert(key);
  std::weak_ptr<bool> alive = alive_;
  std::optional<int> count;
  const std::optional<std::pair<QString, int>> parsed = parseTerminalTabKey(key);
  if (parsed) count = peerTabCount(parsed->first);
  std::shared_ptr<FFI> session = parsed ? backend_->existingConnection(parsed->first) : nullptr;
  if (session) {
    QCoro::Task<bool> asking = showConnEndAuditDialogCloseCanceled(session, std::nullopt);
    const bool cancelled = co_await asking;
    if (alive.expired()) co_return;
    if (cancelled) {
      closingKeys_.remove(key);
      co_return;
    }
  }
  QCoro::Task<> cleanup = closeTerminalSessionIfNeeded(key, count);
  co_await cleanup;
  if (alive.expired()) co_return;
  const auto& tabs = controller_->tabs();
  const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const TabInfo& tab) { return tab.key == key; });
  if (found != tabs.end()) controller_->remove(static_cast<int>(found - tabs.begin()));
  closingKeys_.remove(key);
}

QCoro::Task<> TerminalTabPage::closeAllTabs() {
  closingAll_ = true;
  std::vector<QString> keys;
  for (const TabInfo& tab : controller_->tabs()) keys.push_back(tab.key);
  notice_->teardown();
  controller_->clear();
  struct Batch {
    int running = 0;
  };
  auto batch = std::make_shared<Batch>();
  for (const QString& key : keys) {
    if (closingKeys_.contains(key)) continue;
    ++batch->running;
    [](TerminalTabPage* self, QString key, std::shared_ptr<Batch> batch) -> QCoro::Task<> {
      QCoro::Task<> closing = self->closeTerminalSessionIfNeeded(key, std::nullopt, true);
      co_await closing;
      --batch->running;
    }(this, key, batch);
  }
  if (batch->running == 0) co_return;
  std::weak_ptr<bool> alive = alive_;
  constexpr Millis kStep{100};
  for (Millis waited{0}; waited < kBatchCloseLimit; waited += kStep) {
    QCoro::Task<> waiting = window_.clock().sleep(kStep);
    co_await waiting;
    if (alive.expired() || batch->running == 0) co_return;
  }
  qDebug().noquote() << "[TerminalTabPage] Session cleanup timed out for batch close";
}

QCoro::Task<> TerminalTabPage::closeWindowFromConnection() {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<> closing = closeAllTabs();
  co_await closing;
  if (!alive.expired() && closeWindow) closeWindow();
}

QCoro::Task<bool> TerminalTabPage::handleWindowCloseButton() {
  std::weak_ptr<bool> alive = alive_;
  const int n = controller_->length();
  if (n == 1) {
    const std::optional<std::pair<QString, int>> parsed = parseTerminalTabKey(controller_->tabs().front().key);
    if (std::shared_ptr<FFI> session = parsed ? backend_->existingConnection(parsed->first) : nullptr) {
      QCoro::Task<bool> asking = showConnEndAuditDialogCloseCanceled(session, std::nullopt);
      const bool cancelled = co_await asking;
      if (alive.expired()) co_return true;
      if (cancelled) co_return false;
    }
  }
  if (n < 2) {
    QCoro::Task<> closing = closeAllTabs();
    co_await closing;
    co_return true;
  }
  QCoro::Task<bool> asking = confirmClosingTabs(UnreadableOption::kAsks);
  const bool confirmed = co_await asking;
  if (alive.expired()) co_return confirmed;
  if (confirmed) {
    QCoro::Task<> closing = closeAllTabs();
    co_await closing;
  }
  co_return confirmed;
}

void TerminalTabPage::onSelected(const QString& key) {
  const auto& tabs = controller_->tabs();
  const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const TabInfo& tab) { return tab.key == key; });
  // A page names its peer before its tab is in the list: the peer's label then.
  const QString label = found != tabs.end() ? found->label : key;
  showInTitle(label, WindowType::kTerminal);
}

void TerminalTabPage::onRemoveId() {
  if (controller_->length() == 0 && closeWindow) closeWindow();
}

bool TerminalTabPage::canHandleClipboardWriteRequest() {
  if (!notice_->available()) return false;
  bridge::Bridge* core = window_.bridge();
  if (!core) return false;
  const bridge::BridgeResult<bool> disabled = core->isDisableSettings();
  const bridge::BridgeResult<bool> fixed = isOptionFixed(window_, TerminalClipboardNotice::kOption);
  const bool configurable = !(disabled && disabled.value()) && !(fixed && fixed.value());
  const bridge::BridgeResult<QString> option = core->mainGetLocalOption(TerminalClipboardNotice::kOption);
  return canHandleTerminalClipboardWriteRequest(configurable, option ? option.value() : QString());
}

bool TerminalTabPage::canWriteTerminalClipboard(const TerminalTabSource& source) {
  // The choice may have been locked or cleared since the tab opened.
  if (!canHandleClipboardWriteRequest()) return false;
  std::shared_ptr<FFI> session = backend_->existingConnection(source.peerId);
  if (!session || session->closed()) return false;
  if (!session->ffiModel().permissions().value("clipboard", true)) return false;
  const auto& tabs = controller_->tabs();
  if (std::none_of(tabs.begin(), tabs.end(), [&](const TabInfo& tab) { return tab.key == source.tabKey; })) {
    return false;
  }
  return backend_->hasTerminalModel(source.peerId, source.terminalId);
}

QCoro::Task<QVariant> TerminalTabPage::handleCall(MethodCall call) {
  qDebug().noquote() << sessionWindowCallLogLine("[Remote Terminal]", call.method, call.arguments, call.fromWindowId);
  std::weak_ptr<bool> alive = alive_;
  if (call.method == "new_terminal") {
    toFront();
    const QVariantMap record = callArgumentObject(call.arguments);
    const TerminalConnectionParams connection = connectionFrom(record);
    if (connection.peerId.isEmpty()) co_return QVariant();
    std::optional<int> id = integerOf(record.value("terminalId"));
    if (!id) id = freeTerminalId(connection.peerId);
    addTab(connection, *id);
  } else if (call.method == "restore_terminal_sessions") {
    QCoro::Task<> restoring = restoreSessions(call.arguments.toString());
    co_await restoring;
  } else if (call.method == "onDestroy") {
    QCoro::Task<> closing = closeAllTabs();
    co_await closing;
  } else if (call.method == "active_session") {
    const std::optional<QString> key = selectedKey();
    const std::optional<QString> peer = key ? peerPart(*key) : std::nullopt;
    if (peer && *peer == call.arguments.toString()) {
      toFront();
      co_return true;
    }
    co_return false;
  }
  co_return QVariant();
}

bool TerminalTabPage::handleKey(int key, Qt::KeyboardModifiers modifiers) {
  modifiers &= ~Qt::KeypadModifier;
  const int count = controller_->length();
  const int selected = controller_->selected();
  if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
    if (key == Qt::Key_T) {
      addNewTerminalForCurrentPeer();
      return true;
    }
    if (key == Qt::Key_W) {
      if (count <= 1) return false;
      if (const std::optional<QString> selectedTab = selectedKey()) QCoro::Task<> closing = closeTab(*selectedTab);
      return true;
    }
    return false;
  }
  if (modifiers == Qt::ControlModifier) {
    if (key == Qt::Key_PageUp) {
      if (selected > 0) controller_->jumpTo(selected - 1);
      return true;
    }
    if (key == Qt::Key_PageDown) {
      if (selected < count - 1) controller_->jumpTo(selected + 1);
      return true;
    }
    return false;
  }
  if (modifiers == Qt::AltModifier && key >= Qt::Key_1 && key <= Qt::Key_9) {
    const int index = key - Qt::Key_1;
    if (index >= count) return false;
    controller_->jumpTo(index);
    return true;
  }
  return false;
}

bool TerminalTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != window()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (event->type() == QEvent::ShortcutOverride) return false;
  return handleKey(key->key(), key->modifiers());
}

QMenu* TerminalTabPage::tabMenu(const QString& key) {
  auto* menu = new QMenu(this);
  const std::optional<std::pair<QString, int>> parsed = parseTerminalTabKey(key);
  if (!parsed) return menu;
  const QString peerId = parsed->first;
  QPointer<QMenu> guard(menu);
  QAction* add = menu->addAction(tr("New tab"));
  connect(add, &QAction::triggered, menu, [this, peerId, guard] {
    addNewTerminal(peerId);
    if (guard) guard->close();
  });
  menu->addSeparator();
  QAction* keep = menu->addAction(tr("Keep terminal sessions on disconnect"));
  keep->setCheckable(true);
  keep->setChecked(persistent(peerId));
  connect(keep, &QAction::triggered, menu, [this, peerId] {
    std::shared_ptr<FFI> session = backend_->existingConnection(peerId);
    bridge::Bridge* core = window_.bridge();
    if (session && core) QCoro::Task<bridge::BridgeResult<bridge::Unit>> toggling =
        core->sessionToggleOption(session->sessionId(), "terminal-persistent");
  });
  return menu;
}

}  // namespace vantor::ui
