// test-label: ui
// The session record a window hands to another: its exact text, with the keys in their order,
// and the kinds its reader refuses.
#include <gtest/gtest.h>

#include "ui/models/model.h"

namespace vantor::ui {
namespace {

TEST(CachedPeerDataTest, ANewRecordRoundTripsExactly) {
  const QString empty =
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})";
  EXPECT_EQ(CachedPeerData{}.toString(), empty);
  std::optional<CachedPeerData> back = CachedPeerData::fromString(empty);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toString(), empty);

  CachedPeerData filled;
  filled.peerInfo = {{"username", "alice"}};
  filled.lastCursorId = {{"id", "7"}};
  (*filled.permissions)["keyboard"] = true;
  filled.secure = true;
  filled.streamType = "Relay";
  back = CachedPeerData::fromString(filled.toString());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toString(), filled.toString());
  EXPECT_EQ(back->permissions->value("keyboard"), true);
}

TEST(CachedPeerDataTest, AKeyOfTheWrongKindRefusesTheRecord) {
  const char* texts[] = {
      "not json",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":"true","direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{"keyboard":1},"secure":false,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})",
      R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false})",
      R"({"updatePrivacyMode":[],"peerInfo":{},"lastCursorId":{},"permissions":{},"secure":false,"direct":false,"streamType":""})",
  };
  for (const char* text : texts) EXPECT_FALSE(CachedPeerData::fromString(text)) << text;
}

}  // namespace
}  // namespace vantor::ui
