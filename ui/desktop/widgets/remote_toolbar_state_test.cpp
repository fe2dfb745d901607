// test-label: ui
// The toolbar's pin, collapse and hide flags: where each is read from and written to.
#include "ui/desktop/widgets/remote_toolbar_state.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class ToolbarStateTest : public testkit::SessionOnFakeCore {
 protected:
  // Has to run before `ToolbarState::create`, because the pin is read in the constructor and not
  // again.
  void storedPin(std::string text) {
    fake::scriptSyncFor("wire_get_local_ui_option", {"remoteMenubarState"}, fake::list({{text}, {true}}));
  }
  template <class T>
  T await(QCoro::Task<T> task) {
    return fake::waitFor(std::move(task));
  }
};

TEST_F(ToolbarStateTest, ThePinComesFromTheStoredStateAndAnUnreadableOneLeavesItOff) {
  // Besides the two valid values, three unusable ones must give an unpinned toolbar: nothing
  // stored, text that does not parse, and "[true]", which parses but is an array and not an
  // object.
  const struct {
    std::string stored;
    bool pin;
  } cases[] = {{R"({"pin":true})", true}, {R"({"pin":false})", false}, {"", false}, {"{not json", false},
               {"[true]", false}};
  for (const auto& c : cases) {
    storedPin(c.stored);
    EXPECT_EQ(ToolbarState::create(context)->pin(), c.pin) << c.stored;
  }
}

TEST_F(ToolbarStateTest, SwitchingThePinStoresItForLaterSessions) {
  storedPin("");
  std::shared_ptr<ToolbarState> state = ToolbarState::create(context);
  EXPECT_TRUE(await(state->switchPin()).ok());
  EXPECT_TRUE(state->pin());
  // The exact text matters: a later session parses this same compact object to find its pin.
  const std::vector<fake::Call> writes = fake::callsOf("wire_set_local_ui_option");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].args, (std::vector<std::string>{"remoteMenubarState", R"({"pin":true})"}));
}

TEST_F(ToolbarStateTest, InitReadsCollapseAndHideOnceAndAnErrorStillCountsAsRead) {
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "collapse_toolbar"}, {fake::ok({true})});
  // An answer without a value, as opposed to an error: the option counts as off.
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "hide-toolbar"}, {fake::ok({})});
  std::shared_ptr<ToolbarState> state = ToolbarState::create(context);
  EXPECT_TRUE(await(state->init(session)).ok());
  EXPECT_TRUE(state->collapse());
  EXPECT_FALSE(state->hide());
  EXPECT_TRUE(state->initialized());
  EXPECT_TRUE(await(state->init(session)).ok());
  // Two reads are the first `init` asking for one option each; the second `init` asked for
  // nothing.
  EXPECT_EQ(fake::callsOf("wire_session_get_toggle_option").size(), 2u);

  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "collapse_toolbar"},
                         {fake::error("RESULT_ERROR", "gone")});
  // A new state is needed, since the first one has been read and would not ask again. The failed
  // one is marked as read too, so its error comes back once and `init` does not repeat the
  // question.
  std::shared_ptr<ToolbarState> failing = ToolbarState::create(context);
  EXPECT_FALSE(await(failing->init(session)).ok());
  EXPECT_TRUE(failing->initialized());
}

TEST_F(ToolbarStateTest, SwitchingCollapseAndHideFlipsTheFlagAndTogglesTheSessionOption) {
  std::shared_ptr<ToolbarState> state = ToolbarState::create(context);
  // Both flags start off, so each first switch wants on.
  EXPECT_TRUE(await(state->switchCollapse(session)).ok());
  EXPECT_TRUE(await(state->switchHide(session)).ok());
  // The core now holds the option on.
  fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "hide-toolbar"}, {fake::ok({true})});
  // The fake core answers from its script and not from earlier toggles, which is why the stored
  // value was scripted as on. Hide now wants off, differs from it and is toggled a second time.
  EXPECT_TRUE(await(state->switchHide(session)).ok());
  EXPECT_TRUE(state->collapse());
  EXPECT_FALSE(state->hide());
  std::vector<std::string> toggled;
  for (const fake::Call& call : fake::callsOf("wire_session_toggle_option")) toggled.push_back(call.args.at(1));
  EXPECT_EQ(toggled, (std::vector<std::string>{"collapse_toolbar", "hide-toolbar", "hide-toolbar"}));
}

// The toolbar collapses itself in memory only; expanding it again by hand must not store
// "collapsed" for the peer's next session.
TEST_F(ToolbarStateTest, ExpandingAnAutoCollapsedToolbarKeepsTheStoredChoice) {
  struct Case {
    const char* name;
    bool stored;
    bool shownCollapsed;
    bool toggled;
  };
  // The toggle goes out only if the wanted value, the opposite of what is shown, differs from the
  // stored one. Shown collapsed over stored false wants false: no toggle. Shown expanded over
  // stored false wants true, and shown collapsed over stored true wants false: one toggle each.
  for (const Case& c : {Case{"collapsed in memory only", false, true, false},
                        Case{"expanded, stored expanded", false, false, true},
                        Case{"collapsed by the button", true, true, true}}) {
    SCOPED_TRACE(c.name);
    // Clears the calls of the case before, so that the count below belongs to this case alone; the
    // answers are therefore scripted after it.
    fake::reset();
    fake::scriptRepliesFor("wire_session_get_toggle_option", {id, "collapse_toolbar"}, {fake::ok({c.stored})});
    std::shared_ptr<ToolbarState> state = ToolbarState::create(context);
    // Setting the flag directly writes no option, just as the automatic collapse does.
    state->collapse.set(c.shownCollapsed);
    EXPECT_TRUE(await(state->switchCollapse(session)).ok());
    EXPECT_EQ(state->collapse(), !c.shownCollapsed);
    EXPECT_EQ(fake::callsOf("wire_session_toggle_option").size(), c.toggled ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vantor::ui
