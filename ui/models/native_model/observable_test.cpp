// test-label: ui
// State holders: only real changes are heard, and listeners that come or go during a change.
#include "ui/models/native_model/observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::ui {
namespace {

TEST(Observable, ListenersHearRealChangesInOrder) {
  Observable<int> count(1);
  std::vector<std::string> heard;
  Subscription first = count.listen([&](const int& v) { heard.push_back("a" + std::to_string(v)); });
  Subscription second = count.listen([&](const int& v) { heard.push_back("b" + std::to_string(v)); });
  EXPECT_FALSE(count.set(1));
  EXPECT_TRUE(count.set(2));
  first.cancel();
  EXPECT_TRUE(count.set(3));
  EXPECT_EQ(heard, (std::vector<std::string>{"a2", "b2", "b3"}));
  EXPECT_EQ(count(), 3);
}

TEST(Observable, ListenersThatComeOrGoDuringAChange) {
  Observable<bool> flag;
  std::vector<std::string> heard;
  Subscription late;
  Subscription victim;
  Subscription killer = flag.listen([&](const bool&) {
    heard.push_back("killer");
    victim.cancel();
    late = flag.listen([&](const bool&) { heard.push_back("late"); });
  });
  victim = flag.listen([&](const bool&) { heard.push_back("victim"); });
  flag.set(true);
  EXPECT_EQ(heard, (std::vector<std::string>{"killer"}));
  killer.cancel();
  flag.set(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"killer", "late"}));
}

}  // namespace
}  // namespace vantor::ui
