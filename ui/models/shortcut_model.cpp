#include "ui/models/shortcut_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

#include <exception>
#include <optional>

#include "ui/common/options.h"
#include "ui/common/widgets/keyboard_shortcuts/shortcut_actions.h"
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

constexpr char kShortcutsOption[] = "keyboard-shortcuts";

}  // namespace

QString shortcutOptionText(WindowContext& window) {
  bridge::Bridge* bridge = window.bridge();
  const bridge::BridgeResult<QString> read =
      bridge ? bridge->mainGetLocalOption(kShortcutsOption) : bridge::BridgeResult<QString>(QString());
  return read ? read.value() : QString();
}

QJsonObject readShortcutOption(WindowContext& window) {
  const QString text = shortcutOptionText(window);
  if (text.isEmpty()) return {};
  return QJsonDocument::fromJson(text.toUtf8()).object();
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> writeShortcutOption(WindowContext& window, QJsonObject object) {
  bridge::BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> storing = bind.value()->mainSetLocalOption(kShortcutsOption, text);
  bridge::BridgeResult<bridge::Unit> stored = co_await storing;
  if (!stored) co_return stored;
  bind = bindOf(window);
  if (!bind) co_return bind.error();
  co_return bind.value()->mainReloadKeyboardShortcuts();
}

QList<QJsonObject> ShortcutModel::platformDefaultBindings(WindowContext& window) {
  bridge::Bridge* bridge = window.bridge();
  const bridge::BridgeResult<QString> defaults =
      bridge ? bridge->mainGetDefaultKeyboardShortcuts() : bridge::BridgeResult<QString>(QString());
  const QJsonValue list = QJsonDocument::fromJson(defaults ? defaults.value().toUtf8() : QByteArray()).array();
  return filterDefaultBindingsForPlatform(list, currentPlatformCapabilities());
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ShortcutModel::setEnabled(WindowContext& window, bool on) {
  QJsonObject object = readShortcutOption(window);
  object.insert("enabled", on);
  if (on && shouldSeedDefaultShortcutBindings(object)) {
    object.insert("bindings", shortcutBindingsArray(platformDefaultBindings(window)));
  } else if (object.contains("bindings")) {
    object.insert("bindings", shortcutBindingsArray(shortcutBindingMapsFrom(object.value("bindings"))));
  }
  return writeShortcutOption(window, std::move(object));
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ShortcutModel::setPassThrough(WindowContext& window, bool on) {
  QJsonObject object = readShortcutOption(window);
  object.insert("pass_through", on);
  return writeShortcutOption(window, std::move(object));
}

ShortcutConfig ShortcutConfig::parse(const QString& text) {
  if (text.isEmpty()) return {};
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
  const QJsonObject object = document.object();
  return {object.value("enabled") == QJsonValue(true), object.value("pass_through") == QJsonValue(true),
          shortcutBindingMapsFrom(object.value("bindings"))};
}

ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& capabilities) const {
  QSet<QString> withheld;
  for (const KeyboardShortcutActionEntry& entry : allActionEntries(kKeyboardShortcutActionGroups())) {
    withheld.insert(entry.actionId);
  }
  for (const KeyboardShortcutActionEntry& entry :
       allActionEntries(filterKeyboardShortcutActionGroupsForPlatform(capabilities))) {
    withheld.remove(entry.actionId);
  }
  ShortcutConfig result{enabled, passThrough, {}};
  for (const QJsonObject& binding : bindings) {
    if (!withheld.contains(binding.value("action").toString())) result.bindings.append(binding);
  }
  return result;
}

ShortcutConfig ShortcutModel::config(WindowContext& window, bool active) {
  std::shared_ptr<ShortcutConfigCache> cache =
      window.registry().findOrPut<ShortcutConfigCache>([] { return std::make_shared<ShortcutConfigCache>(); });
  const QString text = shortcutOptionText(window);
  if (cache->lastRaw != text) {
    cache->config = ShortcutConfig::parse(text);
    cache->activeConfig = cache->config.forPlatform(currentPlatformCapabilities());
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
