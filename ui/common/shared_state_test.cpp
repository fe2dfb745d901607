// test-label: ui
// The per-peer states of a window's registry: their tags and initial values, init resetting
// the registered observable, removal, and separate values per peer and per window.
#include "ui/common/shared_state.h"

#include <QVariant>

#include <optional>

#include <gtest/gtest.h>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

// How often a value changed.
template <class T>
struct Count {
  explicit Count(Observable<T>& value) : subscription(value.listen([this](const T&) { ++n; })) {}
  int n = 0;
  Subscription subscription;
};

// One row per state of `initSharedStates`: its tag for peer "123", whether it is registered,
// and its value as text (empty optional when missing).
struct Row {
  QString tag;
  std::function<std::optional<QString>(const SharedRegistry&)> value;
};

template <class State>
Row row(const char* tag) {
  return {tag, [](const SharedRegistry& registry) -> std::optional<QString> {
            auto found = State::find(registry, "123");
            if (!found) return std::nullopt;
            return QVariant::fromValue(found->value()).toString();
          }};
}

std::vector<Row> rows() {
  return {row<PrivacyModeState>("privacy_mode_123"),
          row<BlockInputState>("block_input_123"),
          row<CurrentDisplayState>("current_display_123"),
          row<KeyboardEnabledState>("keyboard_enabled_123"),
          row<ShowRemoteCursorState>("show_remote_cursor_123"),
          row<ShowRemoteCursorLockState>("show_remote_cursor_lock_123"),
          row<RemoteCursorMovedState>("remote_cursor_moved_123"),
          row<FingerprintState>("fingerprint_123"),
          row<UnreadChatCountState>("unread_chat_count_123"),
          {"peer_{zoom-cursor}_123", [](const SharedRegistry& registry) -> std::optional<QString> {
             auto found = PeerBoolOption::find(registry, PeerBoolOption::kZoomCursor, "123");
             if (!found) return std::nullopt;
             return found->value() ? "true" : "false";
           }}};
}

TEST(SharedState, TagsAndInitialValues) {
  EXPECT_EQ(PrivacyModeState::tag("123"), "privacy_mode_123");
  EXPECT_EQ(BlockInputState::tag("123"), "block_input_123");
  EXPECT_EQ(CurrentDisplayState::tag("123"), "current_display_123");
  EXPECT_EQ(KeyboardEnabledState::tag("123"), "keyboard_enabled_123");
  EXPECT_EQ(ShowRemoteCursorState::tag("123"), "show_remote_cursor_123");
  EXPECT_EQ(ShowRemoteCursorLockState::tag("123"), "show_remote_cursor_lock_123");
  EXPECT_EQ(RemoteCursorMovedState::tag("123"), "remote_cursor_moved_123");
  EXPECT_EQ(FingerprintState::tag("123"), "fingerprint_123");
  EXPECT_EQ(UnreadChatCountState::tag("123"), "unread_chat_count_123");
  EXPECT_EQ(PeerBoolOption::tag("zoom-cursor", "123"), "peer_{zoom-cursor}_123");
  EXPECT_EQ(ConnectionTypeState::tag("123"), "connection_type_123");

  SharedRegistry registry;
  for (const Row& state : rows()) EXPECT_EQ(state.value(registry), std::nullopt) << state.tag.toStdString();
  initSharedStates(registry, "123");
  const std::vector<QString> initial = {"", "false", "0", "true", "false", "false", "false", "", "0", "false"};
  std::vector<Row> states = rows();
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].value(registry), initial[i]) << states[i].tag.toStdString();
  }
  EXPECT_EQ(ConnectionTypeState::find(registry, "123"), nullptr) << "the tab page makes it";
  EXPECT_EQ(RemoteCountState::find(registry), nullptr);
}

TEST(SharedState, InitAgainResetsTheSameObservablesButKeepsThePrivacyMode) {
  SharedRegistry registry;
  initSharedStates(registry, "123");
  std::shared_ptr<Observable<bool>> keyboard = KeyboardEnabledState::find(registry, "123");
  std::shared_ptr<Observable<int>> display = CurrentDisplayState::find(registry, "123");
  std::shared_ptr<Observable<QString>> privacy = PrivacyModeState::find(registry, "123");
  std::shared_ptr<Observable<bool>> zoom = PeerBoolOption::find(registry, PeerBoolOption::kZoomCursor, "123");
  keyboard->set(false);
  display->set(-1);
  privacy->set("privacy_mode_impl_mag");
  zoom->set(true);
  FingerprintState::find(registry, "123")->set("ab:cd");
  UnreadChatCountState::find(registry, "123")->set(4);
  Count keyboardChanges(*keyboard);

  initSharedStates(registry, "123");
  EXPECT_EQ(KeyboardEnabledState::find(registry, "123"), keyboard) << "views holding it keep working";
  EXPECT_EQ(CurrentDisplayState::find(registry, "123"), display);
  EXPECT_EQ(PeerBoolOption::find(registry, PeerBoolOption::kZoomCursor, "123"), zoom);
  EXPECT_TRUE(keyboard->value());
  EXPECT_EQ(keyboardChanges.n, 1);
  EXPECT_EQ(display->value(), 0);
  EXPECT_FALSE(zoom->value());
  EXPECT_EQ(FingerprintState::find(registry, "123")->value(), "");
  EXPECT_EQ(UnreadChatCountState::find(registry, "123")->value(), 0);
  EXPECT_EQ(PrivacyModeState::find(registry, "123"), privacy);
  EXPECT_EQ(privacy->value(), "privacy_mode_impl_mag");

  // Init at the value it already has tells nobody.
  initSharedStates(registry, "123");
  EXPECT_EQ(keyboardChanges.n, 1);
}

TEST(SharedState, ThePeerOptionAsksItsInitialValueEachTime) {
  SharedRegistry registry;
  int asked = 0;
  auto yes = [&asked] {
    ++asked;
    return true;
  };
  std::shared_ptr<Observable<bool>> zoom = PeerBoolOption::init(registry, "zoom-cursor", "123", yes);
  EXPECT_TRUE(zoom->value());
  zoom->set(false);
  EXPECT_EQ(PeerBoolOption::init(registry, "zoom-cursor", "123", yes), zoom);
  EXPECT_TRUE(zoom->value());
  EXPECT_EQ(asked, 2);
}

TEST(SharedState, RemovalTakesOnlyThatPeersStatesAndMayRunTwice) {
  SharedRegistry registry;
  removeSharedStates(registry, "nobody");
  initSharedStates(registry, "123");
  initSharedStates(registry, "456");
  ConnectionTypeState::init(registry, "123");
  RemoteCountState::init(registry);
  std::shared_ptr<Observable<bool>> held = BlockInputState::find(registry, "123");

  removeSharedStates(registry, "123");
  removeSharedStates(registry, "123");
  for (const Row& state : rows()) EXPECT_EQ(state.value(registry), std::nullopt) << state.tag.toStdString();
  EXPECT_NE(BlockInputState::find(registry, "456"), nullptr);
  EXPECT_NE(PeerBoolOption::find(registry, PeerBoolOption::kZoomCursor, "456"), nullptr);
  EXPECT_NE(ConnectionTypeState::find(registry, "123"), nullptr) << "the tab page removes it with the tab";
  EXPECT_NE(RemoteCountState::find(registry), nullptr);
  held->set(true);  // a view still holding it is not hurt

  ConnectionTypeState::remove(registry, "123");
  ConnectionTypeState::remove(registry, "123");
  EXPECT_EQ(ConnectionTypeState::find(registry, "123"), nullptr);
}

TEST(SharedState, PeersAndWindowsKeepTheirOwnValues) {
  WindowContext first{1, AppType::kRemote, {}};
  WindowContext second{2, AppType::kRemote, {}};
  for (WindowContext* window : {&first, &second}) {
    initSharedStates(window->registry(), "123");
    initSharedStates(window->registry(), "456");
  }
  Count other(*BlockInputState::find(first.registry(), "456"));
  BlockInputState::find(first.registry(), "123")->set(true);
  CurrentDisplayState::find(second.registry(), "123")->set(2);

  EXPECT_TRUE(BlockInputState::find(first.registry(), "123")->value());
  EXPECT_FALSE(BlockInputState::find(first.registry(), "456")->value());
  EXPECT_EQ(other.n, 0);
  EXPECT_FALSE(BlockInputState::find(second.registry(), "123")->value());
  EXPECT_EQ(CurrentDisplayState::find(first.registry(), "123")->value(), 0);
  EXPECT_EQ(CurrentDisplayState::find(second.registry(), "123")->value(), 2);

  removeSharedStates(first.registry(), "123");
  EXPECT_NE(CurrentDisplayState::find(second.registry(), "123"), nullptr);
}

TEST(SharedState, AConnectionTypeIsValidOnlyWithAllThreeTexts) {
  SharedRegistry registry;
  std::shared_ptr<ConnectionType> type = ConnectionTypeState::init(registry, "123");
  EXPECT_EQ(type->secureType()(), "InvalidValueStr");
  EXPECT_EQ(type->directType()(), "InvalidValueStr");
  EXPECT_EQ(type->streamType()(), "InvalidValueStr");
  EXPECT_FALSE(type->isValid());

  Count secureChanges(type->secureType());
  type->setSecure(true);
  type->setDirect(false);
  EXPECT_FALSE(type->isValid()) << "no stream type yet";
  type->setStreamType("");
  EXPECT_TRUE(type->isValid());
  EXPECT_EQ(type->secureType()() + type->directType()(), "secure_relay");
  type->setSecure(true);
  EXPECT_EQ(secureChanges.n, 1);
  type->setSecure(false);
  type->setDirect(true);
  EXPECT_EQ(type->secureType()() + type->directType()(), "insecure");

  EXPECT_EQ(ConnectionTypeState::init(registry, "123"), type) << "a registered one stays as it is";
  EXPECT_TRUE(type->isValid());
}

TEST(SharedState, TheRemoteCountStartsAtOneOnEveryInit) {
  SharedRegistry registry;
  EXPECT_EQ(RemoteCountState::find(registry), nullptr);
  std::shared_ptr<Observable<int>> count = RemoteCountState::init(registry);
  EXPECT_EQ(count->value(), 1);
  count->set(3);
  EXPECT_EQ(RemoteCountState::init(registry), count) << "the registered count stays, for those holding it";
  EXPECT_EQ(count->value(), 1);
}

}  // namespace
}  // namespace vantor::ui
