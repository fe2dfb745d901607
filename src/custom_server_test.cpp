// test-label: config
// Server settings read from an executable-shaped name, and what "--config" stores from one.

#include "src/custom_server.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vantor::custom_server {
namespace {

TEST(CustomServerName, ParsesEachField) {
  struct Case {
    std::string name;
    std::optional<CustomServer> want;  // nothing: "Failed to parse"
  };
  const std::vector<Case> cases = {
      {"vantor-host=rs1,relay=rr1.exe", CustomServer{"", "rs1", "", "rr1"}},
      {"host=h,key=AbC=d==,api=a.exe", CustomServer{"AbC=d==", "h", "a", ""}},
      {"HOST=a,API=b", CustomServer{"", "a", "b", ""}},
      {"relay=r,host=h", CustomServer{"", "h", "", ""}},
      {"host=a,host=b", CustomServer{"", "b", "", ""}},
      {"host=h,key=k,key=.exe", CustomServer{"", "h", "", ""}},
      {"host=h,api=x.EXE.exe", CustomServer{"", "h", "x", ""}},
      {"host=h,api=x.exe.exe.exe", CustomServer{"", "h", "x.exe", ""}},
      {"host=h,port=1,relay=R", CustomServer{"", "h", "", "R"}},
      {"vantor.exe", std::nullopt},
      {"hos=t.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = get_custom_server_from_string(c.name);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "Failed to parse");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(CustomServerName, ConfigStoresTheFourOptionsOnlyWithAHost) {
  using Changes = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Changes want;
  };
  const std::vector<Case> cases = {
      {"host=h", {{"key", ""}, {"custom-rendezvous-server", "h"}, {"api-server", ""}, {"relay-server", ""}}},
      // The upper-case extension is not the one ".exe" is compared with: both go.
      {"host=h,api=x.EXE", {{"key", ""}, {"custom-rendezvous-server", "h"}, {"api-server", "x"}, {"relay-server", ""}}},
      {"x-host=h,key=K,api=a,relay=r.exe",
       {{"key", "K"}, {"custom-rendezvous-server", "h"}, {"api-server", "a"}, {"relay-server", "r"}}},
      {"host=,api=x", {}},
      {"no settings here", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Changes got;
    apply_custom_server_text(c.text, [&](const std::string& k, const std::string& v) { got.emplace_back(k, v); });
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vantor::custom_server
