#include "ui/common/server_config.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantor::ui {

namespace {

std::optional<QJsonObject> jsonObject(const QByteArray& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// A JSON string of `text`.
QString jsonText(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString withoutOneSlash(const QString& server) {
  QString cleaned = server.trimmed();
  if (cleaned.endsWith('/')) cleaned.chop(1);
  return cleaned;
}

}  // namespace

std::optional<ServerConfig> ServerConfig::decode(const QString& text) {
  std::optional<QJsonObject> object = jsonObject(text.toUtf8());
  if (!object) {
    QByteArray reversed = text.toLatin1();
    std::reverse(reversed.begin(), reversed.end());
    reversed.replace('-', '+').replace('_', '/');
    while (reversed.size() % 4 != 0) reversed.append('=');
    const QByteArray::FromBase64Result bytes =
        QByteArray::fromBase64Encoding(reversed, QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) return std::nullopt;
    // Malformed UTF-8 becomes replacement characters.
    object = jsonObject(QString::fromUtf8(*bytes).toUtf8());
  }
  if (!object) return std::nullopt;
  std::array<QString, 4> values;
  const std::array<const char*, 4> members{"host", "relay", "api", "key"};
  for (size_t i = 0; i < members.size(); ++i) {
    const QJsonValue value = object->value(members[i]);
    if (value.isUndefined()) continue;
    if (!value.isString()) return std::nullopt;
    values[i] = value.toString();
  }
  return ServerConfig{values[0], values[1], values[2], values[3]};
}

QString ServerConfig::encode() const {
  // QJsonObject sorts its members; the text keeps the order "host", "relay", "api", "key".
  const QByteArray json = QString(R"({"host":%1,"relay":%2,"api":%3,"key":%4})")
                              .arg(jsonText(idServer.trimmed()), jsonText(relayServer.trimmed()),
                                   jsonText(apiServer.trimmed()), jsonText(key.trimmed()))
                              .toUtf8();
  QByteArray text = json.toBase64(QByteArray::Base64UrlEncoding);
  std::reverse(text.begin(), text.end());
  return QString::fromLatin1(text);
}

ServerConfig ServerConfig::fromOptions(const QVariantMap& options) {
  return {options.value("custom-rendezvous-server").toString(), options.value("relay-server").toString(),
          options.value("api-server").toString(), options.value("key").toString()};
}

ServerConfig ServerConfig::cleaned() const {
  return {withoutOneSlash(idServer), withoutOneSlash(relayServer), withoutOneSlash(apiServer), key.trimmed()};
}

void ServerSettings::toast(const QString& key) const {
  if (hooks_.showToast) hooks_.showToast(key);
}

QCoro::Task<bool> ServerSettings::setServerConfig(ServerConfigForm* form, ServerConfig config,
                                                  std::function<bool()> stillWanted) {
  QPointer<UserModel> guard = &user_;
  config = config.cleaned();
  const std::array<QString, 4> values = {config.idServer, config.relayServer, config.apiServer, config.key};
  if (form) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (form->fields[i]) form->fields[i]->setText(values[i]);
    }
    // Only this check's reasons show: a field that passes, or is not reached, shows none.
    form->errors = {};
  }
  for (int i = 0; i < 2; ++i) {
    if (values[i].isEmpty()) continue;
    QCoro::Task<bridge::BridgeResult<QString>> test = bridge_.mainTestIfValidServer(values[i], true);
    bridge::BridgeResult<QString> answer = co_await test;
    if (!guard) co_return false;
    const QString why = answer ? answer.value() : answer.error().message;
    if (form) form->errors[i] = why.isEmpty() ? QString() : tr(why);
    if (!why.isEmpty()) co_return false;
  }
  if (!config.apiServer.isEmpty() && !config.apiServer.startsWith("http://") &&
      !config.apiServer.startsWith("https://")) {
    if (form) form->errors[2] = tr("API Server") + ": " + tr("invalid_http");
    co_return false;
  }
  QCoro::Task<bridge::BridgeResult<QString>> before = bridge_.mainGetApiServer();
  bridge::BridgeResult<QString> oldApi = co_await before;
  if (!guard) co_return false;
  if (stillWanted && !stillWanted()) co_return false;
  const std::array<QString, 4> keys = {"custom-rendezvous-server", "relay-server", "api-server", "key"};
  std::array<QString, 4> earlier;
  for (size_t i = 0; i < keys.size(); ++i) {
    const bridge::BridgeResult<QString> held = bridge_.mainGetOptionSync(keys[i]);
    earlier[i] = held ? held.value() : QString();
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> store = bridge_.mainSetOption(keys[i], values[i]);
    bridge::BridgeResult<bridge::Unit> stored = co_await store;
    if (!guard) co_return false;
    if (stored) continue;
    // The core kept its value of the refused option; the ones before it go back too, so that
    // the ID server never stands with another server's key.
    for (size_t back = i; back-- > 0;) {
      QCoro::Task<bridge::BridgeResult<bridge::Unit>> restore = bridge_.mainSetOption(keys[back], earlier[back]);
      const bridge::BridgeResult<bridge::Unit> restored = co_await restore;
      if (!guard) co_return false;
      if (!restored) qWarning().noquote() << "restoring" << keys[back] << "failed:" << restored.error().message;
    }
    co_return false;
  }
  QCoro::Task<bridge::BridgeResult<QString>> after = bridge_.mainGetApiServer();
  bridge::BridgeResult<QString> newApi = co_await after;
  if (!guard) co_return false;
  const QString previous = oldApi ? oldApi.value() : QString();
  const QString current = newApi ? newApi.value() : QString();
  if (!previous.isEmpty() && previous != current && user_.isLogin()) {
    QCoro::Task<> logOut = user_.logOut(previous);
    co_await logOut;
  }
  co_return true;
}

std::optional<ServerConfig> ServerSettings::importConfig(ServerConfigForm* form, const QString& text,
                                                         std::function<void()> afterStoring) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    toast("Clipboard is empty");
    return std::nullopt;
  }
  std::optional<ServerConfig> config = ServerConfig::decode(trimmed);
  if (!config) {
    toast("Invalid server configuration");
    return std::nullopt;
  }
  if (config->idServer.isEmpty()) {
    toast("Invalid server configuration");
  } else {
    QCoro::Task<> store = storeImported(form, *config, std::move(afterStoring));
  }
  return config;
}

QCoro::Task<> ServerSettings::storeImported(ServerConfigForm* form, ServerConfig config,
                                            std::function<void()> afterStoring) {
  QCoro::Task<bool> store = setServerConfig(form, config);
  const bool stored = co_await store;
  toast(stored ? "Import server configuration successfully" : "Invalid server configuration");
  if (afterStoring) afterStoring();
}

}  // namespace vantor::ui
