#include "ui/common/shared_state.h"

namespace vantor::ui {

std::shared_ptr<PrivacyModeState::Value> PrivacyModeState::init(SharedRegistry& registry, const QString& id) {
  return registry.findOrPut<Value>([] { return std::make_shared<Value>(initial()); }, tag(id));
}

QString PeerBoolOption::tag(const QString& option, const QString& id) { return "peer_{" + option + "}_" + id; }

std::shared_ptr<PeerBoolOption::Value> PeerBoolOption::init(SharedRegistry& registry, const QString& option,
                                                            const QString& id, const std::function<bool()>& initial) {
  return shared_state_detail::resetOrRegister<bool>(registry, tag(option, id), initial());
}

std::shared_ptr<PeerBoolOption::Value> PeerBoolOption::find(const SharedRegistry& registry, const QString& option,
                                                            const QString& id) {
  return registry.find<Value>(tag(option, id));
}

void PeerBoolOption::remove(SharedRegistry& registry, const QString& option, const QString& id) {
  registry.remove<Value>(tag(option, id));
}

bool ConnectionType::isValid() const {
  return secureType_() != kInvalid && directType_() != kInvalid && streamType_() != kInvalid;
}

std::shared_ptr<ConnectionType> ConnectionTypeState::init(SharedRegistry& registry, const QString& id) {
  return registry.findOrPut<ConnectionType>([] { return std::make_shared<ConnectionType>(); }, tag(id));
}

std::shared_ptr<ConnectionType> ConnectionTypeState::find(const SharedRegistry& registry, const QString& id) {
  return registry.find<ConnectionType>(tag(id));
}

void ConnectionTypeState::remove(SharedRegistry& registry, const QString& id) {
  registry.remove<ConnectionType>(tag(id));
}

std::shared_ptr<Observable<int>> RemoteCountState::init(SharedRegistry& registry) {
  return shared_state_detail::resetOrRegister<int>(registry, kTag, 1);
}

std::shared_ptr<Observable<int>> RemoteCountState::find(const SharedRegistry& registry) {
  return registry.find<Observable<int>>(kTag);
}

namespace {

// The states of a page's peer besides the zoom-cursor option.
template <class... States>
struct PageStates {
  static void init(SharedRegistry& registry, const QString& id) { (States::init(registry, id), ...); }
  static void remove(SharedRegistry& registry, const QString& id) { (States::remove(registry, id), ...); }
};
using PeerPageStates =
    PageStates<PrivacyModeState, BlockInputState, CurrentDisplayState, KeyboardEnabledState, ShowRemoteCursorState,
               ShowRemoteCursorLockState, RemoteCursorMovedState, FingerprintState, UnreadChatCountState>;

}  // namespace

void initSharedStates(SharedRegistry& registry, const QString& id) {
  PeerPageStates::init(registry, id);
  PeerBoolOption::init(registry, PeerBoolOption::kZoomCursor, id, [] { return false; });
}

void removeSharedStates(SharedRegistry& registry, const QString& id) {
  PeerPageStates::remove(registry, id);
  PeerBoolOption::remove(registry, PeerBoolOption::kZoomCursor, id);
}

}  // namespace vantor::ui
