#include "ui/common/zqhs/account.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace vantor::ui {
namespace {

bool readOptionalText(const QJsonObject& json, const char* key, std::optional<QString>& out, QString& error) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() || value.isNull()) {
    out.reset();
    return true;
  }
  if (!value.isString()) {
    error = QString("\"%1\" is not a text").arg(key);
    return false;
  }
  out = value.toString();
  return true;
}

// Absent and null read as "", any other kind is an error naming the key.
bool readText(const QJsonObject& json, const char* key, QString& out, QString& error) {
  std::optional<QString> read;
  if (!readOptionalText(json, key, read, error)) return false;
  out = read.value_or(QString());
  return true;
}

int statusWire(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled:
      return 0;
    case UserStatus::kUnverified:
      return -1;
    case UserStatus::kNormal:
      break;
  }
  return 1;
}

}  // namespace

QString orderedJsonText(const std::vector<std::pair<QString, QJsonValue>>& entries) {
  QByteArray text = "{";
  for (const auto& [key, value] : entries) {
    if (text.size() > 1) text += ',';
    // A one-element array's text, brackets dropped, is the value's own JSON text.
    const QByteArray keyText = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    const QByteArray valueText = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    text += keyText.mid(1, keyText.size() - 2) + ':' + valueText.mid(1, valueText.size() - 2);
  }
  text += '}';
  return QString::fromUtf8(text);
}

QString userStatusText(UserStatus status) {
  switch (status) {
    case UserStatus::kDisabled:
      return "UserStatus.kDisabled";
    case UserStatus::kUnverified:
      return "UserStatus.kUnverified";
    case UserStatus::kNormal:
      break;
  }
  return "UserStatus.kNormal";
}

std::variant<UserPayload, QString> UserPayload::fromJson(const QJsonObject& json) {
  UserPayload user;
  QString error;
  if (!readText(json, "name", user.name, error) || !readText(json, "display_name", user.displayName, error) ||
      !readText(json, "avatar", user.avatar, error) || !readText(json, "email", user.email, error) ||
      !readText(json, "note", user.note, error)) {
    return error;
  }
  QString verifier;
  if (!readText(json, "verifier", verifier, error)) return error;
  const QJsonValue status = json.value("status");
  if (status.isDouble() && status.toDouble() == 0) {
    user.status = UserStatus::kDisabled;
  } else if (status.isDouble() && status.toDouble() == -1) {
    user.status = UserStatus::kUnverified;
  }
  user.isAdmin = json.value("is_admin").isBool() && json.value("is_admin").toBool();
  return user;
}

QJsonObject UserPayload::toJson() const {
  QJsonObject json;
  json.insert("name", name);
  json.insert("display_name", displayName);
  json.insert("avatar", avatar);
  json.insert("note", note);
  json.insert("status", statusWire(status));
  return json;
}

QString UserPayload::toJsonText() const {
  return orderedJsonText({{"name", name},
                          {"display_name", displayName},
                          {"avatar", avatar},
                          {"note", note},
                          {"status", statusWire(status)}});
}

QJsonObject UserPayload::toGroupCacheJson() const {
  QJsonObject json;
  json.insert("name", name);
  json.insert("display_name", displayName);
  return json;
}

QString UserPayload::displayNameOrName() const {
  return displayName.trimmed().isEmpty() ? name : displayName;
}

namespace {

std::vector<std::pair<QString, QJsonValue>> loginEntries(const LoginRequest& r) {
  std::vector<std::pair<QString, QJsonValue>> entries;
  if (r.username) entries.emplace_back("username", *r.username);
  if (r.password) entries.emplace_back("password", *r.password);
  entries.emplace_back("id", r.id);
  entries.emplace_back("uuid", r.uuid);
  entries.emplace_back("autoLogin", r.autoLogin);
  entries.emplace_back("type", r.type);
  if (r.verificationCode) entries.emplace_back("verificationCode", *r.verificationCode);
  if (r.tfaCode) entries.emplace_back("tfaCode", *r.tfaCode);
  if (r.secret) entries.emplace_back("secret", *r.secret);
  QJsonParseError parsed{};
  const QJsonDocument device = QJsonDocument::fromJson(r.deviceInfo.toUtf8(), &parsed);
  if (parsed.error != QJsonParseError::NoError || !device.isObject()) {
    const QString reason = parsed.error != QJsonParseError::NoError ? parsed.errorString() : "not a JSON object";
    qDebug().noquote() << "Failed to decode get device info: " + reason;
    entries.emplace_back("deviceInfo", QJsonObject());
  } else {
    entries.emplace_back("deviceInfo", device.object());
  }
  return entries;
}

}  // namespace

QJsonObject LoginRequest::toJson() const {
  QJsonObject json;
  for (const auto& entry : loginEntries(*this)) json.insert(entry.first, entry.second);
  return json;
}

QString LoginRequest::toJsonText() const { return orderedJsonText(loginEntries(*this)); }

std::variant<LoginResponse, QString> LoginResponse::fromJson(const QJsonObject& json) {
  LoginResponse response;
  QString error;
  if (!readOptionalText(json, "access_token", response.accessToken, error) ||
      !readOptionalText(json, "type", response.type, error) ||
      !readOptionalText(json, "tfa_type", response.tfaType, error) ||
      !readOptionalText(json, "secret", response.secret, error)) {
    return error;
  }
  const QJsonValue user = json.value("user");
  if (!user.isUndefined() && !user.isNull()) {
    if (!user.isObject()) return QString("\"user\" is not an object");
    std::variant<UserPayload, QString> read = UserPayload::fromJson(user.toObject());
    if (auto* failed = std::get_if<QString>(&read)) return "user: " + *failed;
    response.user = std::get<UserPayload>(std::move(read));
  }
  return response;
}

}  // namespace vantor::ui
