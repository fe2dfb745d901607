#include "ui/models/server_model.h"

#include <algorithm>
#include <utility>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/chat_model.h"
#include "ui/models/ffi.h"
#include "ui/models/session_models.h"

namespace vantor::ui {

namespace {

bridge::BridgeError decodeError(const QString& message) { return {bridge::kDecodeError, message, {}}; }

// Fills `out` from the key, or names the key in `error`.
bool readBool(const QJsonObject& json, const char* key, bool& out, QString& error, std::optional<bool> absent = {}) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() && absent) {
    out = *absent;
    return true;
  }
  if (!value.isBool()) {
    error = QString("\"%1\" is not a bool").arg(key);
    return false;
  }
  out = value.toBool();
  return true;
}

bool readText(const QJsonObject& json, const char* key, QString& out, QString& error,
              std::optional<QString> absent = {}) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() && absent) {
    out = *absent;
    return true;
  }
  if (!value.isString()) {
    error = QString("\"%1\" is not a text").arg(key);
    return false;
  }
  out = value.toString();
  return true;
}

class ForwardedServerEvents final : public ServerEvents {
 public:
  explicit ForwardedServerEvents(WindowContext& window) : window_(window) {}
  void addConnection(const QVariantMap& event) override { ServerModel::of(window_).addConnection(event); }
  void onClientRemove(const QVariantMap& event) override { ServerModel::of(window_).onClientRemove(event); }
  void setShowElevation(bool show) override { ServerModel::of(window_).setShowElevation(show); }
  void updateVoiceCallState(const QVariantMap& event) override {
    ServerModel::of(window_).updateVoiceCallState(event);
  }

 private:
  WindowContext& window_;
};

QString optionOr(const BridgeResult<QString>& read) { return read ? read.value() : QString(); }

}  // namespace

QString clientTypeText(ClientType type) {
  switch (type) {
    case ClientType::file: return "ClientType.file";
    case ClientType::camera: return "ClientType.camera";
    case ClientType::terminal: return "ClientType.terminal";
    case ClientType::portForward: return "ClientType.portForward";
    case ClientType::remote: break;
  }
  return "ClientType.remote";
}

ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

BridgeResult<Client> Client::fromJson(const QJsonObject& json) {
  Client c;
  QString error;
  const QJsonValue id = json.value("id");
  if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInteger())) return decodeError("\"id\" is not an integer");
  c.id = static_cast<int>(id.toInteger());
  const bool ok = readBool(json, "authorized", c.authorized, error) &&
                  readBool(json, "is_file_transfer", c.isFileTransfer, error) &&
                  readBool(json, "is_view_camera", c.isViewCamera, error) &&
                  readBool(json, "is_terminal", c.isTerminal, error, false) &&
                  readText(json, "port_forward", c.portForward, error) && readText(json, "name", c.name, error) &&
                  readText(json, "avatar", c.avatar, error, QString()) &&
                  readText(json, "peer_id", c.peerId, error) && readBool(json, "keyboard", c.keyboard, error) &&
                  readBool(json, "clipboard", c.clipboard, error) && readBool(json, "audio", c.audio, error) &&
                  readBool(json, "file", c.file, error) && readBool(json, "restart", c.restart, error) &&
                  readBool(json, "recording", c.recording, error) &&
                  readBool(json, "block_input", c.blockInput, error) &&
                  readBool(json, "privacy_mode", c.privacyMode, error, false) &&
                  readBool(json, "disconnected", c.disconnected, error) &&
                  readBool(json, "from_switch", c.fromSwitch, error) &&
                  readBool(json, "in_voice_call", c.inVoiceCall, error) &&
                  readBool(json, "incoming_voice_call", c.incomingVoiceCall, error);
  if (!ok) return decodeError(error);
  return c;
}

BridgeResult<Client> Client::fromText(const QString& text) {
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (!doc.isObject()) return decodeError(parse.error ? parse.errorString() : QString("not an object"));
  return fromJson(doc.object());
}

QJsonObject Client::toJson() const {
  return {{"id", id},
          {"authorized", authorized},
          {"is_file_transfer", isFileTransfer},
          {"is_view_camera", isViewCamera},
          {"is_terminal", isTerminal},
          {"port_forward", portForward},
          {"name", name},
          {"avatar", avatar},
          {"peer_id", peerId},
          {"keyboard", keyboard},
          {"clipboard", clipboard},
          {"audio", audio},
          {"file", file},
          {"restart", restart},
          {"recording", recording},
          {"block_input", blockInput},
          {"privacy_mode", privacyMode},
          {"disconnected", disconnected},
          {"from_switch", fromSwitch},
          {"in_voice_call", inVoiceCall},
          {"incoming_voice_call", incomingVoiceCall}};
}

QString getLoginDialogTag(int connId) { return "LOGIN" + QString::number(connId); }

ServerModel::ServerModel(WindowContext& window) : window_(window), tabs_(DesktopTabType::kCm, window.clock()) {
  serverId_ = translated(window, "Generating ...");
  password_ = serverId_;
  std::weak_ptr<bool> alive = alive_;
  checkTimer_ = window.clock().startTimer(kCheckInterval, true, [this, alive] {
    if (alive.expired()) return;
    QCoro::Task<> checking = check();
  });
  // Once the core's options are in, the first check need not wait for the timer.
  firstCheck_ = window.clock().startTimer(Millis{0}, false, [this, alive]() {
    if (alive.expired()) return;
    [](ServerModel* self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
      BridgeResult<bridge::Bridge*> bind = bindOf(self->window_);
      if (!bind) co_return;
      QCoro::Task<BridgeResult<bool>> asking = bind.value()->optionSynced();
      BridgeResult<bool> synced = co_await asking;
      if (alive.expired() || !synced || !synced.value()) co_return;
      QCoro::Task<> checking = self->check();
    }(this, alive);
  });
}

ServerModel::~ServerModel() {
  *alive_ = false;
  alive_.reset();
}

ServerModel& ServerModel::of(WindowContext& window) {
  return *window.registry().findOrPut<ServerModel>([&window] { return std::make_shared<ServerModel>(window); });
}

std::unique_ptr<ServerEvents> ServerModel::eventsOf(WindowContext& window) {
  return std::make_unique<ForwardedServerEvents>(window);
}

bool ServerModel::isCm() const { return window_.kind() == AppType::kCm; }

QString ServerModel::verificationMethod() const {
  if (verificationMethod_ == "use-temporary-password" || verificationMethod_ == "use-permanent-password" ||
      verificationMethod_ == "use-both-passwords")
    return verificationMethod_;
  return "use-both-passwords";
}

QString ServerModel::temporaryPasswordLength() const {
  if (temporaryPasswordLength_ == "6" || temporaryPasswordLength_ == "8" || temporaryPasswordLength_ == "10")
    return temporaryPasswordLength_;
  return "6";
}

Client* ServerModel::client(int connId) {
  const int index = indexOf(connId);
  return index < 0 ? nullptr : &clients_[index];
}

int ServerModel::indexOf(int connId) const {
  for (size_t i = 0; i < clients_.size(); ++i)
    if (clients_[i].id == connId) return static_cast<int>(i);
  return -1;
}

void ServerModel::showWindow() {
  if (isCm() && !cmHidden_ && hooks_.show) hooks_.show();
}

void ServerModel::hideWindow() {
  if (isCm() && hooks_.hide) hooks_.hide();
}

void ServerModel::closeLoginDialog(int connId) {
  if (OverlayDialogManager* dialogs = window_.dialogManager()) dialogs->dismissByTag(getLoginDialogTag(connId));
}

void ServerModel::setUnreadCount(int connId, int count) {
  Client* found = client(connId);
  if (!found || found->unreadCount == std::max(count, 0)) return;
  found->unreadCount = std::max(count, 0);
  notify();
}

void ServerModel::cancelCmHiddenTimer() {
  if (!cmHiddenTimer_.active()) return;
  cmHiddenTimer_.stop();
  qDebug().noquote() << "CM hidden timer has been canceled";
}

QCoro::Task<BridgeResult<bridge::Unit>> ServerModel::startService(WindowContext& window) {
  serviceStarted_ = true;
  notify();
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<BridgeResult<bridge::Unit>> starting = bind.value()->mainStartService();
  BridgeResult<bridge::Unit> started = co_await starting;
  if (!alive.expired()) co_await updateClientState();
  co_return started;
}

QCoro::Task<> ServerModel::check() {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) co_return;
  bridge::Bridge* core = bind.value();
  std::weak_ptr<bool> alive = alive_;
  // The status, the length comparison and the password reads go out together: one wait for the
  // core, two when the clients are reloaded.
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetConnectStatus();
  std::optional<QCoro::Task<BridgeResult<std::optional<QString>>>> comparing;
  if (isCm()) comparing.emplace(core->cmCheckClientsLength(clients_.size()));
  QCoro::Task<> passwords = updatePasswordModel();
  BridgeResult<QString> status = co_await asking;
  if (alive.expired()) co_return;
  if (status) {
    const QJsonValue num = QJsonDocument::fromJson(status.value().toUtf8()).object().value("status_num");
    if (num.isDouble() && num.toInt() != connectStatus_) {
      connectStatus_ = num.toInt();
      notify();
    }
  }
  if (comparing) {
    BridgeResult<std::optional<QString>> same = co_await *comparing;
    if (alive.expired()) co_return;
    if (same && !same.value()) {
      if (!clients_.empty()) {
        zeroClientTicks_ = 0;
        showWindow();
      } else {
        hideWindow();
        if (zeroClientTicks_++ == kEmptyChecksBeforeClose && hooks_.close) hooks_.close();
      }
    } else if (same) {
      qDebug().noquote() << "clients not match!";
      // The answer is the core's list itself: taken as it is, the reload needs no second wait.
      const QJsonDocument listed = QJsonDocument::fromJson(same.value()->toUtf8());
      if (listed.isArray()) {
        replaceClients(listed.array());
      } else {
        QCoro::Task<> reloading = updateClientState();
        co_await reloading;
        if (alive.expired()) co_return;
      }
    }
  }
  co_await passwords;
}

QCoro::Task<> ServerModel::updatePasswordModel() {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) co_return;
  bridge::Bridge* core = bind.value();
  std::weak_ptr<bool> alive = alive_;
  // The six reads go out together (each task starts at once) and are taken in order: one wait
  // for the core instead of six in a row, every 500 ms.
  QCoro::Task<BridgeResult<QString>> t1 = core->mainGetTemporaryPassword();
  QCoro::Task<BridgeResult<QString>> t2 = core->mainGetOption("verification-method");
  QCoro::Task<BridgeResult<QString>> t3 = core->mainGetOption("temporary-password-length");
  QCoro::Task<BridgeResult<QString>> t4 = core->mainGetOption("approve-mode");
  QCoro::Task<BridgeResult<bool>> t5 = mainGetBoolOption(window_, "allow-numeric-one-time-password");
  QCoro::Task<BridgeResult<bool>> t6 = mainGetBoolOption(window_, "stop-service");
  const QString temporary = optionOr(co_await t1);
  const QString method = optionOr(co_await t2);
  const QString length = optionOr(co_await t3);
  const QString mode = optionOr(co_await t4);
  const BridgeResult<bool> numericRead = co_await t5;
  const bool numeric = numericRead && numericRead.value();
  const BridgeResult<bool> stoppedRead = co_await t6;
  if (alive.expired()) co_return;
  bool changed = mode != approveMode_;
  approveMode_ = mode;
  if (alive.expired()) co_return;
  const bool stopped = stoppedRead && stoppedRead.value();
  const QString before = password_;
  if (stopped || method == "use-permanent-password" || approveMode_ == "click") {
    password_ = "-";
  } else if (password_ != temporary && !temporary.isEmpty()) {
    password_ = temporary;
  }
  if (password_ != before) changed = true;
  if (method != verificationMethod_) {
    verificationMethod_ = method;
    changed = true;
  }
  if (length != temporaryPasswordLength_) {
    if (!temporaryPasswordLength_.isEmpty()) QCoro::Task<BridgeResult<bridge::Unit>> renewing = core->mainUpdateTemporaryPassword();
    temporaryPasswordLength_ = length;
    changed = true;
  }
  if (numeric != allowNumeric_) {
    allowNumeric_ = numeric;
    notify();
  } else if (changed) {
    notify();
  }
}

QCoro::Task<> ServerModel::updateClientState() {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) co_return;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<BridgeResult<QString>> asking = bind.value()->cmGetClientsState();
  BridgeResult<QString> state = co_await asking;
  if (alive.expired() || !state) co_return;
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(state.value().toUtf8(), &parse);
  if (!doc.isArray()) {
    qDebug().noquote() << "Failed to decode clientsJson: '" + state.value() + "', error " +
                              (parse.error ? parse.errorString() : QString("not an array"));
    co_return;
  }
  replaceClients(doc.array());
}

std::optional<size_t> ServerModel::previousListed(const QJsonArray& alone, size_t& previous) const {
  for (size_t at = previous; at < std::min(previous + 2, listed_.size()); ++at) {
    if (listed_[at].element == alone) {
      previous = at + 1;
      return at;
    }
  }
  return std::nullopt;
}

void ServerModel::replaceClients(const QJsonArray& listed) {
  // A client that stays keeps its card, which shows the new record.
  const std::vector<Client> before = std::exchange(clients_, {});
  std::vector<Listed> decodedNow;
  decodedNow.reserve(static_cast<size_t>(listed.size()));
  clients_.reserve(static_cast<size_t>(listed.size()));
  size_t previous = 0;
  for (const QJsonValue& element : listed) {
    QJsonArray alone{element};
    if (const std::optional<size_t> same = previousListed(alone, previous)) {
      // The walk never looks behind `previous` again: the entry may move.
      decodedNow.push_back(std::move(listed_[*same]));
    } else {
      BridgeResult<Client> decoded = Client::fromJson(element.toObject());
      if (!element.isObject() || !decoded) {
        const QString text = QString::fromUtf8(QJsonDocument(alone).toJson(QJsonDocument::Compact));
        qDebug().noquote() << "Failed to decode clientJson '" + text.mid(1, text.size() - 2) + "', error " +
                                  (decoded ? QString("not an object") : decoded.error().message);
        continue;
      }
      decodedNow.push_back({std::move(alone), std::move(decoded).value()});
    }
    clients_.push_back(decodedNow.back().record);
  }
  listed_ = std::move(decodedNow);
  const auto selectedKey = [this]() -> std::optional<QString> {
    const int at = tabs_.selected();
    if (at < 0 || at >= tabs_.length()) return std::nullopt;
    return tabs_.tabs()[at].key;
  };
  const std::optional<QString> selectedBefore = selectedKey();
  std::vector<QString> keysBefore;
  for (const TabInfo& tab : tabs_.tabs()) keysBefore.push_back(tab.key);
  // The card of a client that stays is mostly at its old place; else the tabs are searched.
  const std::vector<TabInfo>& open = tabs_.tabs();
  std::vector<TabInfo> tabs;
  tabs.reserve(clients_.size());
  for (size_t i = 0; i < clients_.size(); ++i) {
    const QString key = QString::number(clients_[i].id);
    QWidget* page = i < open.size() && open[i].key == key ? open[i].page.data() : tabs_.pageByKey(key);
    tabs.push_back(tabOf(clients_[i], page));
  }
  tabs_.replaceAll(std::move(tabs));
  // A kept card brings no selection effects of its own, as a new one does once drawn: when the
  // reload left another client selected, its chat, file log and title come now.
  const std::optional<QString> selected = selectedKey();
  const bool kept = selected && std::ranges::find(keysBefore, *selected) != keysBefore.end();
  if (kept && selected != selectedBefore && tabs_.onSelected) tabs_.onSelected(*selected);
  bool authorized = false;
  for (const Client& client : clients_) {
    tabAdded(client);
    authorized = authorized || client.authorized;
  }
  // One timer after the last tab: the same deadline as one per tab.
  if (authorized) startCmHiddenTimer();
  if (clients_.empty()) {
    hideWindow();
  } else {
    showWindow();
  }
  if (before != clients_) notify();
}

void ServerModel::startCmHiddenTimer() {
  std::weak_ptr<bool> alive = alive_;
  cmHiddenTimer_ = window_.clock().startTimer(kCmHiddenDelay, false, [this, alive] {
    if (alive.expired()) return;
    if (!cmHidden_ && hooks_.minimize) hooks_.minimize();
  });
}

TabInfo ServerModel::tabOf(const Client& client, QWidget* page) {
  TabInfo tab{.key = QString::number(client.id), .label = client.name, .closable = false, .page = page};
  if (!tab.page && hooks_.card) tab.page = hooks_.card(client);
  return tab;
}

void ServerModel::tabAdded(const Client& client) {
  std::weak_ptr<bool> alive = alive_;
  // One raise on the next turn serves every tab added in this one (a reload adds them all).
  if (!toFrontQueued_) {
    toFrontQueued_ = true;
    QTimer::singleShot(0, [this, alive] {
      if (alive.expired()) return;
      toFrontQueued_ = false;
      if (!cmHidden_ && hooks_.toFront) hooks_.toFront();
    });
  }
  if (std::shared_ptr<FFI> global = window_.registry().find<FFI>()) {
    if (auto* chat = dynamic_cast<SessionChatModel*>(&global->chatModel()))
      chat->updateConnIdOfKey(MessageKey{client.peerId, client.id});
  }
}

void ServerModel::removeAt(int index) {
  if (index < 0 || index >= static_cast<int>(clients_.size())) return;
  if (index < tabs_.length()) tabs_.remove(index);
  clients_.erase(clients_.begin() + index);
}

void ServerModel::addConnection(const QVariantMap& event) {
  BridgeResult<Client> decoded = Client::fromText(event.value("client").toString());
  if (!decoded) {
    qDebug().noquote() << "Failed to call loginRequest,error:" + decoded.error().message;
    return;
  }
  Client incoming = decoded.value();
  const int found = indexOf(incoming.id);
  if (incoming.authorized) closeLoginDialog(incoming.id);
  // A card whose connection has ended stands for that connection alone: the server process
  // counts its IDs afresh when it starts again, so a login under the same ID is another
  // connection. It takes the card's place with a card and tab of its own; the tab bar never
  // goes empty meanwhile (which would close the window and refuse it).
  const bool replacesEnded = found >= 0 && clients_[found].disconnected && !incoming.disconnected;
  if (replacesEnded) {
    clients_[found] = incoming;
    if (std::shared_ptr<FFI> global = window_.registry().find<FFI>()) global->cmFileModel().clearLog(incoming.id);
    std::vector<TabInfo> tabs = tabs_.tabs();
    if (found < static_cast<int>(tabs.size())) tabs[found] = tabOf(incoming);
    tabs_.replaceAll(std::move(tabs));
    tabs_.jumpTo(found, false);
  } else if (found >= 0) {
    Client& known = clients_[found];
    known.privacyMode = incoming.privacyMode;
    if (!incoming.authorized || known.authorized) {
      notify();
      return;
    }
    known.authorized = true;
  } else {
    clients_.push_back(incoming);
  }
  const Client& added = found >= 0 ? clients_[found] : incoming;
  if (!replacesEnded) tabs_.add(tabOf(added));
  tabAdded(added);
  if (added.authorized) startCmHiddenTimer();
  // A reconnect replaces the card its peer left behind.
  for (size_t i = 0; i < clients_.size(); ++i) {
    if (clients_[i].disconnected && clients_[i].peerId == incoming.peerId) {
      removeAt(static_cast<int>(i));
      break;
    }
  }
  showWindow();
  notify();
}

void ServerModel::onClientRemove(const QVariantMap& event) {
  bool ok = false;
  const int id = event.value("id").toString().toInt(&ok);
  if (!ok) {
    qDebug().noquote() << "onClientRemove failed,error:" + QString("\"id\" is not a number: ") +
                              event.value("id").toString();
    return;
  }
  const bool close = event.value("close").toString() == "true";
  const int index = indexOf(id);
  if (index >= 0) {
    if (close) {
      removeAt(index);
    } else {
      clients_[index].disconnected = true;
    }
  }
  closeLoginDialog(id);
  if (clients_.empty()) hideWindow();
  notify();
}

void ServerModel::updateVoiceCallState(const QVariantMap& event) {
  BridgeResult<Client> decoded = Client::fromText(event.value("client").toString());
  if (!decoded) {
    qDebug().noquote() << "updateVoiceCallState failed: " + decoded.error().message;
    return;
  }
  Client* known = client(decoded.value().id);
  if (!known) return;
  known->inVoiceCall = decoded.value().inVoiceCall;
  known->incomingVoiceCall = decoded.value().incomingVoiceCall;
  if (known->incomingVoiceCall) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, [this, alive] {
      if (!alive.expired() && hooks_.toFront) hooks_.toFront();
    });
  }
  notify();
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation_) return;
  showElevation_ = show;
  notify();
}

void ServerModel::jumpTo(int connId) { tabs_.jumpTo(indexOf(connId)); }

QCoro::Task<> ServerModel::fetchID() {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) co_return;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<BridgeResult<QString>> asking = bind.value()->mainGetMyId();
  BridgeResult<QString> id = co_await asking;
  if (alive.expired() || !id || id.value() == serverId_) co_return;
  serverId_ = id.value();
  notify();
}

QCoro::Task<> ServerModel::setApproveMode(QString mode) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> setting = bind.value()->mainSetOption("approve-mode", mode);
  co_await setting;
}

QCoro::Task<> ServerModel::switchAllowNumericOneTimePassword() {
  QCoro::Task<BridgeResult<bridge::Unit>> setting =
      mainSetBoolOption(window_, "allow-numeric-one-time-password", !allowNumeric_);
  co_await setting;
}

QCoro::Task<> ServerModel::setTemporaryPasswordLength(QString length) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> setting = bind.value()->mainSetOption("temporary-password-length", length);
  co_await setting;
}

QCoro::Task<> ServerModel::setVerificationMethod(QString method) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (!bind) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> setting = bind.value()->mainSetOption("verification-method", method);
  co_await setting;
}

void ServerModel::sendLoginResponse(const Client& client, bool accepted) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  if (bind) QCoro::Task<BridgeResult<bridge::Unit>> answering = bind.value()->cmLoginRes(client.id, accepted);
  const int index = indexOf(client.id);
  if (accepted) {
    if (index >= 0) clients_[index].authorized = true;
    notify();
  } else {
    // The tab bar follows its controller; the last tab going closes the window.
    removeAt(index);
  }
}

QCoro::Task<> ServerModel::closeAll(bool byOperator) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window_);
  std::weak_ptr<bool> alive = alive_;
  if (bind) {
    std::vector<QCoro::Task<BridgeResult<bridge::Unit>>> closing;
    for (const Client& c : clients_)
      closing.push_back(byOperator ? bind.value()->cmCloseConnection(c.id) : bind.value()->cmCloseConnectionWindow(c.id));
    for (auto& task : closing) co_await task;
  }
  if (alive.expired()) co_return;
  clients_.clear();
  tabs_.clear();
}

}  // namespace vantor::ui
