// A session's keyboard shortcuts: the stored configuration (the local option
// "keyboard-shortcuts", read afresh on every `config` call and parsed only when its text changed,
// a cache per window) and `ShortcutModel`, the session's map from action id to the code that
// performs it. Every shortcut, matched by the core ("shortcut_triggered") or by the UI itself,
// reaches its handler through `onTriggered`. Held by the session's `FFI`; GUI thread.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

#include "ui/common/widgets/keyboard_shortcuts/shortcut_utils.h"
#include "ui/generated_bridge/bridge.h"

namespace vantor::ui {

class FFI;
class WindowContext;

struct ShortcutConfig {
  bool enabled = false;
  bool passThrough = false;
  QList<QJsonObject> bindings;  // normalised, in stored order

  // Text that is not a JSON object gives the empty configuration.
  static ShortcutConfig parse(const QString& text);
  // Without the bindings of known actions this platform does not offer; unknown ids stay.
  ShortcutConfig forPlatform(const ShortcutPlatformCapabilities& capabilities) const;
};

// The stored option's text, read afresh; empty when the core cannot be asked.
QString shortcutOptionText(WindowContext& window);
// The stored option as an object: an empty one for empty or unreadable text.
QJsonObject readShortcutOption(WindowContext& window);
// Stores the object's compact JSON text and has the core re-read its bindings.
QCoro::Task<bridge::BridgeResult<bridge::Unit>> writeShortcutOption(WindowContext& window, QJsonObject object);

class ShortcutModel {
 public:
  using Handler = std::function<QCoro::Task<>()>;
  using Refresher = std::shared_ptr<const std::function<QCoro::Task<>()>>;

  explicit ShortcutModel(std::weak_ptr<FFI> parent);

  // Both ignored once the session is closed.
  void registerAction(const QString& actionId, Handler handler);
  void registerRefresher(const QStringList& actionIds, Refresher refresher);
  void unregister(const QString& actionId);
  // Runs the action's refresher, then its handler, after returning; failures are logged only.
  void onTriggered(const QString& actionId);
  void clear();

  // The window's configuration; with `active` the one filtered for this platform.
  static ShortcutConfig config(WindowContext& window, bool active = false);
  static bool isEnabled(WindowContext& window) { return config(window).enabled; }
  static bool isPassThrough(WindowContext& window) { return config(window).passThrough; }
  // Turning shortcuts on while nothing was ever bound seeds the core's defaults, once; turning
  // them off keeps the bindings.
  static QCoro::Task<bridge::BridgeResult<bridge::Unit>> setEnabled(WindowContext& window, bool on);
  static QCoro::Task<bridge::BridgeResult<bridge::Unit>> setPassThrough(WindowContext& window, bool on);
  static ShortcutPlatformCapabilities currentPlatformCapabilities() { return {}; }
  // The core's default bindings as this platform seeds them.
  static QList<QJsonObject> platformDefaultBindings(WindowContext& window);

 private:
  QCoro::Task<> run(QString actionId);
  bool open() const;

  std::weak_ptr<FFI> parent_;
  std::map<QString, Handler> actions_;
  std::map<QString, Refresher> refreshers_;
};

}  // namespace vantor::ui
