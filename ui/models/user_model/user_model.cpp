#include "ui/models/user_model/user_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

#include "ui/common/http_headers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// The body as a JSON object, or why it is not one.
std::variant<QJsonObject, QString> decodeObject(const QString& body) {
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parsed);
  if (parsed.error != QJsonParseError::NoError) return parsed.errorString();
  if (!document.isObject()) return QString("the body is not a JSON object");
  return document.object();
}

// The ID and UUID of this machine, as the login and user requests carry them.
struct Machine {
  QString id;
  QString uuid;
};
QCoro::Task<Machine> machine(WindowContext* window) {
  Machine found;
  bridge::Bridge* core = window ? window->bridge() : nullptr;
  if (!core) co_return found;
  QCoro::Task<BridgeResult<QString>> askId = core->mainGetMyId();
  BridgeResult<QString> id = co_await askId;
  if (id) found.id = id.value();
  core = window->bridge();
  if (!core) co_return found;
  QCoro::Task<BridgeResult<QString>> askUuid = core->mainGetUuid();
  BridgeResult<QString> uuid = co_await askUuid;
  if (uuid) found.uuid = uuid.value();
  co_return found;
}

QString machineBody(const Machine& m) { return orderedJsonText({{"id", m.id}, {"uuid", m.uuid}}); }

}  // namespace

UserModel::UserModel() : refreshing_(std::make_shared<Observable<bool>>(false)) {
  nameListener_ = userName.listen([this](const QString&) { networkError.set({}); });
}

UserModel::UserModel(WindowContext& window, AbModel* ab, GroupModel* groups, std::optional<AccountHttp> http)
    : window_(&window),
      ab_(ab),
      groups_(groups),
      http_(http ? std::move(*http) : AccountHttp::of(window)),
      refreshing_(window.registry().findOrPut<Observable<bool>>(
          [] { return std::make_shared<Observable<bool>>(false); }, "user_model_refreshing")) {
  nameListener_ = userName.listen([this](const QString&) { networkError.set({}); });
}

QString UserModel::displayNameOrUserName() const {
  return displayName.value().trimmed().isEmpty() ? userName.value() : displayName.value();
}

QString UserModel::accountLabelWithHandle() const {
  const QString name = userName.value().trimmed();
  if (name.isEmpty()) return {};
  const QString display = displayName.value().trimmed();
  if (!display.isEmpty() && display != name) return display + " (@" + name + ")";
  return name;
}

QString UserModel::localOption(const QString& key) const {
  bridge::Bridge* core = window_ ? window_->bridge() : nullptr;
  if (!core) return {};
  BridgeResult<QString> value = core->mainGetLocalOption(key);
  return value ? value.value() : QString();
}

QCoro::Task<> UserModel::setLocalOption(QString key, QString value) {
  bridge::Bridge* core = window_ ? window_->bridge() : nullptr;
  if (!core) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> setting = core->mainSetLocalOption(key, value);
  BridgeResult<bridge::Unit> set = co_await setting;
  if (!set) qWarning().noquote() << "Failed to set local option " + key + ": " + set.error().message;
}

QCoro::Task<QString> UserModel::apiServer() {
  bridge::Bridge* core = window_ ? window_->bridge() : nullptr;
  if (!core) co_return QString();
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetApiServer();
  BridgeResult<QString> api = co_await asking;
  co_return api ? api.value() : QString();
}

std::optional<QJsonObject> UserModel::getLocalUserInfo() const {
  const QString stored = localOption("user_info");
  if (stored.isEmpty()) return std::nullopt;
  std::variant<QJsonObject, QString> decoded = decodeObject(stored);
  if (auto* error = std::get_if<QString>(&decoded)) {
    qDebug().noquote() << "Failed to get local user info \"" + stored + "\": " + *error;
    return std::nullopt;
  }
  return std::get<QJsonObject>(decoded);
}

void UserModel::updateLocalUserInfo() {
  const std::optional<QJsonObject> user = getLocalUserInfo();
  if (!user) return;
  userName.set(user->value("name").toString());
  displayName.set(user->value("display_name").toString());
  avatar.set(user->value("avatar").toString());
}

void UserModel::parseAndUpdateUser(const UserPayload& user) {
  userName.set(user.name);
  displayName.set(user.displayName);
  avatar.set(user.avatar);
  isAdmin.set(user.isAdmin);
  QCoro::Task<> storing = setLocalOption("user_info", user.toJsonText());
}

QCoro::Task<> UserModel::updateOtherModels() {
  // Both start before either is awaited.
  std::optional<QCoro::Task<>> ab;
  std::optional<QCoro::Task<>> groups;
  if (ab_) ab.emplace(ab_->pullAb(ForcePullAb::kListAndCurrent));
  if (groups_) groups.emplace(groups_->pull());
  if (ab) co_await std::move(*ab);
  if (groups) co_await std::move(*groups);
}

QCoro::Task<> UserModel::reset(bool resetOthers) {
  QPointer<UserModel> guard = this;
  QCoro::Task<> token = setLocalOption("access_token", "");
  co_await token;
  if (!guard) co_return;
  QCoro::Task<> info = setLocalOption("user_info", "");
  co_await info;
  if (!guard) co_return;
  if (resetOthers) {
    if (ab_) {
      QCoro::Task<> ab = ab_->reset();
      co_await ab;
      if (!guard) co_return;
    }
    if (groups_) {
      QCoro::Task<> groups = groups_->reset();
      co_await groups;
      if (!guard) co_return;
    }
  }
  userName.set({});
  displayName.set({});
  avatar.set({});
}

QCoro::Task<> UserModel::refreshCurrentUser() {
  QPointer<UserModel> guard = this;
  bridge::Bridge* core = window_ ? window_->bridge() : nullptr;
  if (!core) co_return;
  BridgeResult<bool> disabled = core->isDisableAccount();
  if (disabled && disabled.value()) co_return;
  networkError.set({});
  refusedByServer.set(false);
  const QString token = localOption("access_token");
  if (token.isEmpty()) {
    QCoro::Task<> others = updateOtherModels();
    co_await others;
    co_return;
  }
  updateLocalUserInfo();
  QCoro::Task<QString> asking = apiServer();
  const QString api = co_await asking;
  if (!guard) co_return;
  QCoro::Task<Machine> asked = machine(window_);
  const Machine me = co_await asked;
  if (!guard) co_return;
  if (refreshing_->value()) co_return;
  std::shared_ptr<Observable<bool>> refreshing = refreshing_;
  refreshing->set(true);

  QString failure;
  QCoro::Task<BridgeResult<HttpResponse>> posting =
      http_.post(api + "/api/currentUser",
                 HttpHeaders{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                 machineBody(me));
  BridgeResult<HttpResponse> answer = co_await posting;
  // A logout or another login while the request ran: the answer is about a login that is gone.
  if (!guard || localOption("access_token") != token) {
    refreshing->set(false);
    co_return;
  }
  if (!answer) {
    networkError.set(answer.error().message);
    failure = answer.error().message;
  } else if (answer.value().statusCode == 401 || answer.value().statusCode == 400) {
    QCoro::Task<> resetting = reset(answer.value().statusCode == 401);
  } else {
    std::variant<QJsonObject, QString> decoded = decodeObject(answer.value().body);
    if (auto* unreadable = std::get_if<QString>(&decoded)) {
      failure = *unreadable;
    } else {
      const QJsonObject body = std::get<QJsonObject>(decoded);
      const QJsonValue error = body.value("error");
      if (!error.isUndefined() && !error.isNull()) {
        refusedByServer.set(true);
        failure = error.isString() ? error.toString() : QString::fromUtf8(QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
      } else {
        std::variant<UserPayload, QString> user = UserPayload::fromJson(body);
        if (auto* bad = std::get_if<QString>(&user)) {
          failure = *bad;
        } else {
          parseAndUpdateUser(std::get<UserPayload>(user));
        }
      }
    }
  }
  if (!failure.isEmpty()) {
    qDebug().noquote() << "Failed to refreshCurrentUser: " + failure;
    if (networkError.value().isEmpty()) networkError.set(failure);
  }
  refreshing->set(false);
  QCoro::Task<> others = updateOtherModels();
  co_await others;
}

AccountResult<LoginResponse> UserModel::getLoginResponseFromAuthBody(const QJsonObject& body) {
  std::variant<LoginResponse, QString> read = LoginResponse::fromJson(body);
  if (auto* error = std::get_if<QString>(&read)) {
    qDebug().noquote() << "login: jsonDecode LoginResponse failed: " + *error;
    return AccountError::other(*error);
  }
  LoginResponse response = std::get<LoginResponse>(std::move(read));
  if (response.type == QString("access_token") && response.accessToken && response.user) {
    parseAndUpdateUser(*response.user);
  }
  return response;
}

QCoro::Task<AccountResult<LoginResponse>> UserModel::login(LoginRequest request) {
  QPointer<UserModel> guard = this;
  if (!window_) co_return AccountError::other("no window");
  if (request.deviceInfo.isEmpty() && window_->bridge()) {
    BridgeResult<QString> device = window_->bridge()->mainGetLoginDeviceInfo();
    if (device) request.deviceInfo = device.value();
  }
  QCoro::Task<QString> asking = apiServer();
  const QString api = co_await asking;
  if (!guard) co_return AccountError::other("closed");
  QCoro::Task<BridgeResult<HttpResponse>> posting =
      http_.post(api + "/api/login", std::nullopt, request.toJsonText());
  BridgeResult<HttpResponse> answer = co_await posting;
  if (!guard) co_return AccountError::other("closed");
  if (!answer) co_return AccountError::other(answer.error().message);
  const HttpResponse& response = answer.value();
  std::variant<QJsonObject, QString> decoded = decodeObject(response.body);
  if (auto* error = std::get_if<QString>(&decoded)) {
    qDebug().noquote() << "login: jsonDecode resp body failed: " + *error;
    if (response.statusCode != 200) {
      ToastOptions red;
      red.error = true;
      showToast(*window_, "HTTP " + QString::number(response.statusCode), red);
    }
    co_return AccountError::other(*error);
  }
  const QJsonObject body = std::get<QJsonObject>(decoded);
  const QJsonValue error = body.value("error");
  if (response.statusCode != 200) co_return AccountError::refused(response.statusCode, error.toString());
  if (error.isUndefined() || error.isNull()) co_return getLoginResponseFromAuthBody(body);
  co_return AccountError::refused(0, error.toString());
}

QCoro::Task<> UserModel::logOut(std::optional<QString> server) {
  QPointer<UserModel> guard = this;
  if (!window_) {
    userName.set({});
    displayName.set({});
    avatar.set({});
    co_return;
  }
  WindowContext* window = window_;
  const QString tag = OverlayDialogManager::of(*window).showLoading("Waiting", false);
  QString api;
  if (server) {
    api = *server;
  } else {
    QCoro::Task<QString> asking = apiServer();
    api = co_await asking;
    if (!guard) co_return;
  }
  BridgeResult<HttpHeaders> apiHeaders = getHttpHeaders(*window);
  HttpHeaders headers = apiHeaders ? apiHeaders.value() : qvVersionHeaders();
  headers["Content-Type"] = "application/json";
  QCoro::Task<Machine> asked = machine(window);
  const Machine me = co_await asked;
  if (!guard) co_return;
  QCoro::Task<std::optional<BridgeResult<HttpResponse>>> posting =
      withTimeout(window->clock(), kLogoutLimit, http_.post(api + "/api/logout", headers, machineBody(me)));
  std::optional<BridgeResult<HttpResponse>> answer = co_await posting;
  if (!guard) co_return;
  if (!answer) {
    qDebug().noquote() << "request /api/logout failed: err=timed out after 2 s";
  } else if (!*answer) {
    qDebug().noquote() << "request /api/logout failed: err=" + answer->error().message;
  }
  QCoro::Task<> resetting = reset(true);
  co_await resetting;
  if (!guard) co_return;
  OverlayDialogManager::of(*window).dismissByTag(tag);
}

QCoro::Task<AccountResult<std::vector<QVariantMap>>> UserModel::queryOidcLoginOptions() {
  QPointer<UserModel> guard = this;
  QCoro::Task<QString> asking = apiServer();
  const QString api = co_await asking;
  if (!guard) co_return AccountError::other("closed");
  if (api.trimmed().isEmpty()) co_return std::vector<QVariantMap>{};
  QCoro::Task<BridgeResult<HttpResponse>> getting = http_.get(api + "/api/login-options");
  BridgeResult<HttpResponse> answer = co_await getting;
  if (!guard) co_return AccountError::other("closed");
  if (!answer) co_return AccountError::other(answer.error().message);
  const int status = answer.value().statusCode;
  // The service hands on no reason phrase.
  if (status < 200 || status > 299) co_return AccountError::refused(status, "Request failed");
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(answer.value().body.toUtf8(), &parsed);
  if (parsed.error != QJsonParseError::NoError) co_return AccountError::other(parsed.errorString());
  if (!document.isArray()) co_return AccountError::other("the login options are not a JSON list");
  QStringList items;
  for (const QJsonValue& item : document.array()) {
    if (!item.isString()) co_return AccountError::other("a login option is not a text");
    items << item.toString();
  }
  static const QString kCommon = "common-oidc/";
  for (const QString& item : items) {
    if (!item.startsWith(kCommon)) continue;
    const QJsonDocument common = QJsonDocument::fromJson(item.mid(kCommon.size()).toUtf8(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !common.isArray()) {
      co_return AccountError::other("the common-oidc/ option is not a JSON list");
    }
    std::vector<QVariantMap> providers;
    for (const QJsonValue& entry : common.array()) providers.push_back(entry.toObject().toVariantMap());
    co_return providers;
  }
  std::vector<QVariantMap> providers;
  for (const QString& item : items) {
    if (item.startsWith("oidc/")) providers.push_back({{"name", item.mid(5)}});
  }
  co_return providers;
}

}  // namespace vantor::ui
