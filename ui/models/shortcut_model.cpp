#include "ui/models/shortcut_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

#include <exception>
#include <optional>

#include "ui/common/widgets/keyboard_shortcuts/shortcut_utils.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// The window's last parse, keyed by the option text it came from.
struct ShortcutConfigCache {
  std::optional<QString> lastRaw;
  ShortcutConfig config;
  ShortcutConfig activeConfig;
};

}  // namespace

ShortcutConfig ShortcutConfig::parse(const QString& text) {
  if (text.isEmpty()) return {};
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
  const QJsonObject object = document.object();
  return {object.value("enabled") == QJsonValue(true), object.value("pass_through") == QJsonValue(true),
          shortcutBindingMapsFrom(object.value("bindings"))};
}

bool isShortcutActionOffered(const QString& actionId) {
  return actionId != "toggle_recording" && actionId != "reset_canvas";
}

ShortcutConfig ShortcutConfig::forPlatform() const {
  ShortcutConfig result{enabled, passThrough, {}};
  for (const QJsonObject& binding : bindings) {
    if (isShortcutActionOffered(binding.value("action").toString())) result.bindings.append(binding);
  }
  return result;
}

ShortcutConfig ShortcutModel::config(WindowContext& window, bool active) {
  std::shared_ptr<ShortcutConfigCache> cache =
      window.registry().findOrPut<ShortcutConfigCache>([] { return std::make_shared<ShortcutConfigCache>(); });
  bridge::Bridge* bridge = window.bridge();
  const bridge::BridgeResult<QString> read =
      bridge ? bridge->mainGetLocalOption("keyboard-shortcuts") : bridge::BridgeResult<QString>(QString());
  const QString text = read ? read.value() : QString();
  if (cache->lastRaw != text) {
    cache->config = ShortcutConfig::parse(text);
    cache->activeConfig = cache->config.forPlatform();
    cache->lastRaw = text;
  }
  return active ? cache->activeConfig : cache->config;
}

ShortcutModel::ShortcutModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

bool ShortcutModel::open() const {
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent && !parent->closed();
}

void ShortcutModel::registerAction(const QString& actionId, Handler handler) {
  if (open()) actions_[actionId] = std::move(handler);
}

void ShortcutModel::registerRefresher(const QStringList& actionIds, Refresher refresher) {
  if (!open()) return;
  for (const QString& id : actionIds) refreshers_[id] = refresher;
}

void ShortcutModel::unregister(const QString& actionId) { actions_.erase(actionId); }

void ShortcutModel::clear() {
  actions_.clear();
  refreshers_.clear();
}

void ShortcutModel::onTriggered(const QString& actionId) {
  if (!open()) return;
  QCoro::Task<> running = run(actionId);
}

QCoro::Task<> ShortcutModel::run(QString actionId) {
  std::weak_ptr<FFI> parent = parent_;
  try {
    auto refresher = refreshers_.find(actionId);
    if (refresher != refreshers_.end()) {
      const Refresher running = refresher->second;
      QCoro::Task<> refreshing = (*running)();
      co_await refreshing;
      if (parent.expired()) co_return;
      auto again = refreshers_.find(actionId);
      if (again == refreshers_.end() || again->second != running) co_return;
    }
    if (!open()) co_return;
    auto action = actions_.find(actionId);
    if (action == actions_.end()) {
      qDebug().noquote() << "shortcut_triggered: no handler for " + actionId;
      co_return;
    }
    const Handler handler = action->second;
    QCoro::Task<> handling = handler();
    co_await handling;
  } catch (const std::exception& error) {
    qDebug().noquote() << "shortcut_triggered: handler failed for " + actionId + ": " + error.what();
  }
}

}  // namespace vantor::ui
