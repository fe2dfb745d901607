#include "ui/common/options.h"

#include <QPointer>

namespace vantor::ui {
namespace {

// What a window asks the core once.
struct CustomClientCache {
  std::optional<bool> customClient;
};

bool isAllowFamily(const QString& key) {
  return key.startsWith("allow-") || key == "stop-service" || key == "direct-server" || key == "force-always-relay";
}

BridgeResult<QString> byBuild(WindowContext& window, const char* custom, const char* ordinary) {
  BridgeResult<bool> custom_client = isCustomClient(window);
  if (!custom_client) return custom_client.error();
  return QString(custom_client.value() ? custom : ordinary);
}

BridgeResult<bool> listNotEmpty(WindowContext& window, const QString& key) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  BridgeResult<QString> value = bind.value()->mainGetOptionSync(key);
  if (!value) return value.error();
  return value.value() != "" && value.value() != ",";
}

bridge::BridgeError windowGoneError() { return {bridge::kClosedError, "the window is gone", {}}; }

BridgeResult<bool> toBool(const QString& key, const BridgeResult<QString>& value) {
  if (!value) return value.error();
  return option2bool(key, value.value());
}

QCoro::Task<BridgeResult<bridge::Unit>> sendOption(bridge::Bridge& core, bool local, const QString& key,
                                                   const QString& text) {
  if (local) return core.mainSetLocalOption(key, text);
  return core.mainSetOption(key, text);
}

// Stores the option text of `on` as a local option or a server option.
QCoro::Task<BridgeResult<bridge::Unit>> storeBool(WindowContext& window, QString key, bool on, bool local) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  BridgeResult<QString> text = bool2option(window, key, on);
  if (!text) co_return text.error();
  QCoro::Task<BridgeResult<bridge::Unit>> store = sendOption(*bind.value(), local, key, text.value());
  BridgeResult<bridge::Unit> stored = co_await store;
  co_return stored;
}

}  // namespace

BridgeResult<bridge::Bridge*> bindOf(WindowContext& window) {
  if (window.closed() || !window.bridge()) return windowGoneError();
  return window.bridge();
}

bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith("enable-")) return value != "N";
  if (isAllowFamily(key)) return value == "Y";
  return value != "N";
}

QString bool2option(const QString& key, bool on, bool customClient) {
  const bool alwaysExplicit = key == "enable-udp-punch" || key == "enable-ipv6-punch" || key == "enable-webrtc";
  if (key.startsWith("enable-") && !alwaysExplicit) return on ? (customClient ? "Y" : "") : "N";
  if (isAllowFamily(key)) return on ? "Y" : (customClient ? "N" : "");
  return on ? "Y" : "N";
}

BridgeResult<QString> bool2option(WindowContext& window, const QString& key, bool on) {
  BridgeResult<bool> custom_client = isCustomClient(window);
  if (!custom_client) return custom_client.error();
  return bool2option(key, on, custom_client.value());
}

BridgeResult<bool> isCustomClient(WindowContext& window) {
  std::shared_ptr<CustomClientCache> cache =
      window.registry().findOrPut<CustomClientCache>([] { return std::make_shared<CustomClientCache>(); });
  if (cache->customClient) return *cache->customClient;
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  BridgeResult<bool> answer = bind.value()->isCustomClient();
  if (!answer) return answer.error();
  cache->customClient = answer.value();
  return answer.value();
}

BridgeResult<QString> defaultOptionYes(WindowContext& window) { return byBuild(window, "Y", ""); }
BridgeResult<QString> defaultOptionNo(WindowContext& window) { return byBuild(window, "N", ""); }
BridgeResult<QString> defaultOptionTheme(WindowContext& window) { return byBuild(window, "system", ""); }
BridgeResult<QString> defaultOptionLang(WindowContext& window) { return byBuild(window, "default", ""); }
BridgeResult<QString> defaultOptionWhitelist(WindowContext& window) { return byBuild(window, ",", ""); }
BridgeResult<QString> defaultOptionApproveMode(WindowContext& window) { return byBuild(window, "password-click", ""); }
BridgeResult<QString> defaultOptionAccessMode(WindowContext& window) { return byBuild(window, "custom", ""); }

QCoro::Task<BridgeResult<bool>> mainGetBoolOption(WindowContext& window, QString key) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  QCoro::Task<BridgeResult<QString>> read = bind.value()->mainGetOption(key);
  BridgeResult<QString> value = co_await read;
  co_return toBool(key, value);
}

BridgeResult<bool> mainGetBoolOptionSync(WindowContext& window, const QString& key) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  return toBool(key, bind.value()->mainGetOptionSync(key));
}

QCoro::Task<BridgeResult<bridge::Unit>> mainSetBoolOption(WindowContext& window, QString key, bool on) {
  return storeBool(window, std::move(key), on, false);
}

BridgeResult<bool> mainGetLocalBoolOptionSync(WindowContext& window, const QString& key) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  return toBool(key, bind.value()->mainGetLocalOption(key));
}

QCoro::Task<BridgeResult<bridge::Unit>> mainSetLocalBoolOption(WindowContext& window, QString key, bool on) {
  return storeBool(window, std::move(key), on, true);
}

BridgeResult<bool> mainGetPeerBoolOptionSync(WindowContext& window, const QString& peerId) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  const QString key = "allow-wayland-keyboard";
  return toBool(key, bind.value()->mainGetPeerOptionSync(peerId, key));
}

BridgeResult<bool> builtInOptionIsY(WindowContext& window, const QString& key) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  BridgeResult<QString> value = bind.value()->mainGetBuildinOption(key);
  if (!value) return value.error();
  return value.value() == "Y";
}

BridgeResult<bool> isOptionFixed(WindowContext& window, const QString& key) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  return bind.value()->mainIsOptionFixed(key);
}

BridgeResult<bool> isUnlockPinDisabled(WindowContext& window) { return builtInOptionIsY(window, "disable-unlock-pin"); }
BridgeResult<bool> isChangeIdDisabled(WindowContext& window) { return builtInOptionIsY(window, "disable-change-id"); }
BridgeResult<bool> isChangePermanentPasswordDisabled(WindowContext& window) {
  return builtInOptionIsY(window, "disable-change-permanent-password");
}
BridgeResult<bool> whitelistNotEmpty(WindowContext& window) { return listNotEmpty(window, "whitelist"); }
BridgeResult<bool> idWhitelistNotEmpty(WindowContext& window) { return listNotEmpty(window, "id-whitelist"); }

QCoro::Task<BridgeResult<bool>> canBeBlocked(WindowContext& window) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  bridge::Bridge* core = bind.value();
  QCoro::Task<BridgeResult<QString>> byPermissions = core->mainGetCommon("is-remote-modify-enabled-by-control-permissions");
  BridgeResult<QString> permissions = co_await byPermissions;
  if (!permissions) co_return permissions.error();
  if (permissions.value() == "true") co_return false;
  if (permissions.value() == "false") co_return true;
  QCoro::Task<BridgeResult<QString>> readMode = core->mainGetOption("access-mode");
  BridgeResult<QString> mode = co_await readMode;
  if (!mode) co_return mode.error();
  QCoro::Task<BridgeResult<QString>> readAllow = core->mainGetOption("allow-remote-config-modification");
  BridgeResult<QString> allow = co_await readAllow;
  if (!allow) co_return allow.error();
  if (mode.value() == "view") co_return true;
  if (mode.value() == "full") co_return false;
  co_return !option2bool("allow-remote-config-modification", allow.value());
}

QCoro::Task<BridgeResult<bridge::Unit>> shouldBeBlocked(WindowContext& window, Observable<bool>& block,
                                                        BlockCheck check) {
  QPointer<WindowContext> guard(&window);
  if (check) {
    QCoro::Task<BridgeResult<bool>> checking = check();
    BridgeResult<bool> allowed = co_await checking;
    if (windowGone(guard)) co_return windowGoneError();
    const bool blockable = allowed.ok() && allowed.value();
    if (!blockable) {
      block.set(false);
      co_return bridge::Unit{};
    }
  }
  const int64_t t0 = window.clock().unixMillis();
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  QCoro::Task<BridgeResult<bridge::Unit>> refresh = bind.value()->mainCheckMouseTime();
  BridgeResult<bridge::Unit> refreshed = co_await refresh;
  if (!refreshed) co_return refreshed.error();
  if (windowGone(guard)) co_return windowGoneError();
  QCoro::Task<> wait = window.clock().sleep(Millis(120));
  co_await wait;
  if (windowGone(guard)) co_return windowGoneError();
  BridgeResult<bridge::Bridge*> after = bindOf(window);
  if (!after) co_return after.error();
  QCoro::Task<BridgeResult<double>> readLast = after.value()->mainGetMouseTime();
  BridgeResult<double> last = co_await readLast;
  if (!last) co_return last.error();
  block.set(static_cast<double>(t0) - last.value() < 120);
  co_return bridge::Unit{};
}

QCoro::Task<BridgeResult<bool>> callMainCheckSuperUserPermission(WindowContext& window) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  QCoro::Task<BridgeResult<bool>> asking = bind.value()->mainCheckSuperUserPermission();
  QPointer<WindowContext> guard(&window);
  BridgeResult<bool> granted = co_await asking;
  if (!guard) co_return granted;
  if (std::optional<WindowController> controller = window.controller()) controller->show();
  co_return granted;
}

QCoro::Task<> recheckPageBlock(WindowContext& window, Observable<bool>& block, std::weak_ptr<bool> alive) {
  if (alive.expired()) co_return;
  WindowContext* owner = &window;
  Observable<bool>* flag = &block;
  Observable<bool> decided(block.value());
  QCoro::Task<BridgeResult<bridge::Unit>> checking =
      shouldBeBlocked(window, decided, [owner] { return canBeBlocked(*owner); });
  co_await checking;
  if (alive.expired()) co_return;
  flag->set(decided.value());
}

}  // namespace vantor::ui
