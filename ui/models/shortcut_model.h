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

namespace vantor::ui {

class FFI;
class WindowContext;

struct ShortcutConfig {
  bool enabled = false;
  bool passThrough = false;
  QList<QJsonObject> bindings;  // normalised, in stored order

  // Text that is not a JSON object gives the empty configuration.
  static ShortcutConfig parse(const QString& text);
  // Without the bindings of actions this platform does not offer.
  ShortcutConfig forPlatform() const;
};

// False for the actions this platform does not offer ("toggle_recording", "reset_canvas").
bool isShortcutActionOffered(const QString& actionId);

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

 private:
  QCoro::Task<> run(QString actionId);
  bool open() const;

  std::weak_ptr<FFI> parent_;
  std::map<QString, Handler> actions_;
  std::map<QString, Refresher> refreshers_;
};

}  // namespace vantor::ui
