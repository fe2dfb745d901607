// Facts about one peer that several views of a window show (tab label, toolbar, remote page,
// monitor buttons): small observables in the window's registry under a prefix and the peer id.
// A state type holds no data; its static operations reach the registered observable. `init`
// resets a registered observable to its initial value rather than replacing it, so views that
// hold it keep working; `find` gives null when nothing is registered; `remove` of a missing
// state does nothing. Each window has its own registry, so two windows never share a value,
// even for the same peer. GUI thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/shared_registry.h"

namespace vantor::ui {

namespace shared_state_detail {

// The registered observable set to `value`, or a new one holding it.
template <class T>
std::shared_ptr<Observable<T>> resetOrRegister(SharedRegistry& registry, const QString& tag, T value) {
  if (std::shared_ptr<Observable<T>> found = registry.find<Observable<T>>(tag)) {
    found->set(std::move(value));
    return found;
  }
  return registry.put(std::make_shared<Observable<T>>(std::move(value)), tag);
}

// The operations of a state `Self` holding a `T` under `Self::kPrefix` + peer id, initially
// `Self::initial()`.
template <class Self, class T>
struct PeerState {
  using Value = Observable<T>;
  static QString tag(const QString& id) { return QLatin1String(Self::kPrefix) + id; }
  static std::shared_ptr<Value> init(SharedRegistry& registry, const QString& id) {
    return resetOrRegister<T>(registry, Self::tag(id), Self::initial());
  }
  static std::shared_ptr<Value> find(const SharedRegistry& registry, const QString& id) {
    return registry.find<Value>(Self::tag(id));
  }
  static void remove(SharedRegistry& registry, const QString& id) { registry.remove<Value>(Self::tag(id)); }
};

}  // namespace shared_state_detail

// The index of the display shown; -1 for all displays.
struct CurrentDisplayState : shared_state_detail::PeerState<CurrentDisplayState, int> {
  static constexpr char kPrefix[] = "current_display_";
  static int initial() { return 0; }
};

struct BlockInputState : shared_state_detail::PeerState<BlockInputState, bool> {
  static constexpr char kPrefix[] = "block_input_";
  static bool initial() { return false; }
};

// The privacy-mode implementation key; empty while privacy mode is off.
struct PrivacyModeState : shared_state_detail::PeerState<PrivacyModeState, QString> {
  static constexpr char kPrefix[] = "privacy_mode_";
  static QString initial() { return {}; }
  // Registers empty text only when nothing is registered; a registered value stays.
  static std::shared_ptr<Value> init(SharedRegistry& registry, const QString& id);
};

struct KeyboardEnabledState : shared_state_detail::PeerState<KeyboardEnabledState, bool> {
  static constexpr char kPrefix[] = "keyboard_enabled_";
  static bool initial() { return true; }
};

struct ShowRemoteCursorState : shared_state_detail::PeerState<ShowRemoteCursorState, bool> {
  static constexpr char kPrefix[] = "show_remote_cursor_";
  static bool initial() { return false; }
};

// The show-remote-cursor toggle is locked because the remote cursor is followed.
struct ShowRemoteCursorLockState : shared_state_detail::PeerState<ShowRemoteCursorLockState, bool> {
  static constexpr char kPrefix[] = "show_remote_cursor_lock_";
  static bool initial() { return false; }
};

struct RemoteCursorMovedState : shared_state_detail::PeerState<RemoteCursorMovedState, bool> {
  static constexpr char kPrefix[] = "remote_cursor_moved_";
  static bool initial() { return false; }
};

struct FingerprintState : shared_state_detail::PeerState<FingerprintState, QString> {
  static constexpr char kPrefix[] = "fingerprint_";
  static QString initial() { return {}; }
};

struct UnreadChatCountState : shared_state_detail::PeerState<UnreadChatCountState, int> {
  static constexpr char kPrefix[] = "unread_chat_count_";
  static int initial() { return 0; }
};

// A boolean peer option shown by several views, under "peer_{" + option + "}_" + peer id.
struct PeerBoolOption {
  using Value = Observable<bool>;
  static constexpr char kZoomCursor[] = "zoom-cursor";
  static QString tag(const QString& option, const QString& id);
  // `initial` gives the value both when registering and when resetting.
  static std::shared_ptr<Value> init(SharedRegistry& registry, const QString& option, const QString& id,
                                     const std::function<bool()>& initial);
  static std::shared_ptr<Value> find(const SharedRegistry& registry, const QString& option, const QString& id);
  static void remove(SharedRegistry& registry, const QString& option, const QString& id);
};

// How a peer is connected, as three texts: "secure" or "insecure"; empty (direct) or "_relay";
// the core's stream type. All three are "InvalidValueStr" until the connection is ready.
class ConnectionType {
 public:
  static constexpr char kInvalid[] = "InvalidValueStr";

  Observable<QString>& secureType() { return secureType_; }
  Observable<QString>& directType() { return directType_; }
  Observable<QString>& streamType() { return streamType_; }

  void setSecure(bool secure) { secureType_.set(secure ? "secure" : "insecure"); }
  void setDirect(bool direct) { directType_.set(direct ? "" : "_relay"); }
  void setStreamType(const QString& type) { streamType_.set(type); }
  bool isValid() const;

 private:
  Observable<QString> secureType_{kInvalid};
  Observable<QString> directType_{kInvalid};
  Observable<QString> streamType_{kInvalid};
};

// Created by the tab page when it adds the peer's tab, removed with the tab.
struct ConnectionTypeState {
  static constexpr char kPrefix[] = "connection_type_";
  static QString tag(const QString& id) { return QLatin1String(kPrefix) + id; }
  // Registers a new connection type only when none is registered.
  static std::shared_ptr<ConnectionType> init(SharedRegistry& registry, const QString& id);
  static std::shared_ptr<ConnectionType> find(const SharedRegistry& registry, const QString& id);
  static void remove(SharedRegistry& registry, const QString& id);
};

// The number of remote tabs of the window, under "remote_count_".
struct RemoteCountState {
  static constexpr char kTag[] = "remote_count_";
  // Registers the count with 1, or sets the registered one to 1.
  static std::shared_ptr<Observable<int>> init(SharedRegistry& registry);
  static std::shared_ptr<Observable<int>> find(const SharedRegistry& registry);
};

// The states a remote or camera page holds for its peer (all but the connection type and the
// remote count): built with the page, removed when it is disposed. Removing twice is harmless.
void initSharedStates(SharedRegistry& registry, const QString& id);
void removeSharedStates(SharedRegistry& registry, const QString& id);

}  // namespace vantor::ui
