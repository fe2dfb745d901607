// test-label: server
#include "src/privacy_mode/registry.h"

#include "src/server/connection/close_requests.h"
#include "src/server/connection/session_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantor::privacy_mode {
namespace {

// Records every switch; `refuse` makes the next switches fail.
struct RecordingPlatform final : Platform {
  bool set_privacy(bool on) override {
    calls.push_back(on);
    if (refuse) return false;
    is_active = on;
    return true;
  }
  bool active() const override { return is_active; }
  std::vector<bool> calls;
  bool refuse = false;
  bool is_active = false;
};

struct Fixture {
  explicit Fixture(std::string option = "") : option_key(std::move(option)) {}
  std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
  std::string option_key;
  Registry registry{{{kDefaultImplKey,
                      [p = platform](const std::string& key) { return std::make_unique<PrivacyMode>(key, p); }}},
                    kDefaultImplKey,
                    [this] { return option_key; }};
};

std::string describe(const TurnResult& r) {
  switch (r.kind) {
    case TurnResult::Done: return r.on ? "on" : "done";
    case TurnResult::Failed: return "error: " + r.error;
    case TurnResult::NoImplementation: return "none";
  }
  return "?";
}

TEST(PrivacyOwnerRules, WhoMayTurnPrivacyModeOnAndOff) {
  struct Step {
    const char* what;
    bool on;
    int32_t conn;
    std::string expected;
    int32_t owner_after;
  };
  const std::vector<Step> steps{
      {"first connection takes it", true, 1, "on", 1},
      {"the owner again: nothing touched", true, 1, "on", 1},
      {"another connection is refused", true, 2, "error: Privacy occupied by another one.", 1},
      {"a third connection cannot turn it off", false, 3,
       "error: Failed to turn off privacy mode that belongs to someone else.", 1},
      {"the owner turns it off", false, 1, "done", 0},
      {"off when already off", false, 2, "done", 0},
      {"the second connection takes it", true, 2, "on", 2},
      {"connection 0 turns it off whoever owns it", false, 0, "done", 0},
  };
  Fixture f;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto result = step.on ? f.registry.turn_on(kDefaultImplKey, step.conn) : f.registry.turn_off(step.conn);
    EXPECT_EQ(describe(result), step.expected);
    EXPECT_EQ(f.registry.owner(), step.owner_after);
    EXPECT_EQ(f.registry.is_in_privacy_mode(), step.owner_after != 0);
  }
  // Refused and repeated turn-ons never reach the platform; every allowed turn-off does (the
  // platform answers at once when it is already off).
  EXPECT_EQ(f.platform->calls, (std::vector<bool>{true, false, false, true, false}));
}

TEST(PrivacyOwnerRules, PlatformFailuresKeepTheOwnerAsItWas) {
  Fixture f;
  f.platform->refuse = true;
  EXPECT_EQ(describe(f.registry.turn_on(kDefaultImplKey, 4)), "error: Failed to turn on privacy mode");
  EXPECT_EQ(f.registry.owner(), 0);
  f.platform->refuse = false;
  ASSERT_EQ(describe(f.registry.turn_on(kDefaultImplKey, 4)), "on");
  f.platform->refuse = true;
  EXPECT_EQ(describe(f.registry.turn_off(4)), "error: Failed to turn off privacy mode");
  EXPECT_EQ(f.registry.owner(), 4);
}

TEST(PrivacyRegistry, UnknownKeysFallBackToTheOptionThenTheDefault) {
  for (const std::string option : {"", "no_such_impl", kDefaultImplKey}) {
    SCOPED_TRACE(option);
    Fixture f(option);
    EXPECT_EQ(describe(f.registry.turn_on("privacy_mode_impl_mag", 7)), "on");
    EXPECT_EQ(f.registry.current_impl_key(), kDefaultImplKey);
  }
  Registry empty({}, "", [] { return std::string(); });
  EXPECT_FALSE(empty.is_supported());
  EXPECT_EQ(describe(empty.turn_on("x", 1)), "none");
  EXPECT_EQ(empty.owner(), std::nullopt);
}

TEST(PrivacyRegistry, SwitchingTheImplementationTurnsTheOldOneOff) {
  Fixture f;
  ASSERT_EQ(describe(f.registry.turn_on(kDefaultImplKey, 3)), "on");
  f.registry.switch_impl("unknown");  // changes nothing
  EXPECT_EQ(f.registry.owner(), 3);
  f.registry.switch_impl(kDefaultImplKey);  // already current
  EXPECT_EQ(f.registry.owner(), 3);
  EXPECT_TRUE(f.platform->is_active);
}

TEST(PrivacyRegistry, TurningOnClosesTheOwnersOtherRemoteDesktopConnections) {
  using server::SessionScope;
  Fixture f;
  server::AuthedConnGuard owner(21, SessionScope::Remote, {});
  server::AuthedConnGuard other_remote(22, SessionScope::Remote, {});
  server::AuthedConnGuard files(23, SessionScope::FileTransfer, {});
  server::AuthedConnGuard terminal(24, SessionScope::Terminal, {});
  server::CloseRequestInbox owner_inbox(21, [] {}), remote_inbox(22, [] {}), files_inbox(23, [] {}),
      terminal_inbox(24, [] {});

  f.registry.close_connections(21);  // not the owner yet: nothing happens
  EXPECT_EQ(remote_inbox.take(), std::nullopt);

  ASSERT_EQ(describe(f.registry.turn_on(kDefaultImplKey, 21)), "on");
  f.registry.close_connections(22);  // not the owner: nothing happens
  EXPECT_EQ(remote_inbox.take(), std::nullopt);
  f.registry.close_connections(21);
  EXPECT_EQ(remote_inbox.take(), server::CloseRequest::PrivacyMode);
  EXPECT_EQ(owner_inbox.take(), std::nullopt);
  EXPECT_EQ(files_inbox.take(), std::nullopt);
  EXPECT_EQ(terminal_inbox.take(), std::nullopt);
}

TEST(PrivacyRegistry, PrivacyModeEndingByItselfTellsTheOwnerOnce) {
  Fixture f;
  server::CloseRequestInbox inbox(31, [] {});
  ASSERT_EQ(describe(f.registry.turn_on(kDefaultImplKey, 31)), "on");
  f.registry.on_platform_ended();  // the platform is still on: a stale report changes nothing
  EXPECT_EQ(f.registry.owner(), 31);
  EXPECT_EQ(inbox.take(), std::nullopt);

  f.platform->is_active = false;
  f.registry.on_platform_ended();
  EXPECT_EQ(f.registry.owner(), 0);
  EXPECT_FALSE(f.registry.is_in_privacy_mode());
  EXPECT_EQ(inbox.take(), server::CloseRequest::PrivacyModeEnded);
  EXPECT_EQ(inbox.take(), std::nullopt);
}

// Nobody is left to try again once the owner has gone: a later session may take privacy mode
// and turn it off.
TEST(PrivacyRegistry, AnEndedOwnerOwnsPrivacyModeNoMoreAlsoWhenTurningOffFails) {
  Fixture f;
  ASSERT_EQ(describe(f.registry.turn_on(kDefaultImplKey, 8)), "on");
  f.platform->refuse = true;
  f.registry.owner_ended(9);  // not the owner: nothing happens
  EXPECT_EQ(f.registry.owner(), 8);
  EXPECT_EQ(f.platform->calls, (std::vector<bool>{true}));
  f.registry.owner_ended(8);
  EXPECT_EQ(f.registry.owner(), 0);
  EXPECT_FALSE(f.registry.is_in_privacy_mode());

  f.platform->refuse = false;
  EXPECT_EQ(describe(f.registry.turn_on(kDefaultImplKey, 10)), "on");
  EXPECT_EQ(describe(f.registry.turn_off(10)), "done");
  EXPECT_FALSE(f.platform->is_active);
}

TEST(PrivacyRegistry, OnlyTheOwnersEndTurnsItOffBeforeTheScreenLocks) {
  auto f = std::make_shared<Fixture>();
  set_backend(std::shared_ptr<Backend>(f, &f->registry));
  ASSERT_EQ(describe(f->registry.turn_on(kDefaultImplKey, 5)), "on");
  privacy_mode_off_before_lock(6);
  EXPECT_EQ(f->registry.owner(), 5);
  privacy_mode_off_before_lock(5);
  EXPECT_EQ(f->registry.owner(), 0);
  EXPECT_FALSE(f->platform->is_active);
  set_backend(nullptr);
}

}  // namespace
}  // namespace vantor::privacy_mode
