// test-label: ui
// The peer record's JSON forms, its copy and shown name, and the session record a window hands
// to another: its exact text and the kinds its reader refuses.
#include "ui/models/peer_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "ui/models/model.h"

namespace vantor::ui {
namespace {

QJsonObject object(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(PeerModelTest, FromJsonReadsEveryKeyAndToJsonWritesThemBack) {
  const QJsonObject full = object(R"({"id":"123456789","hash":"aGFzaA==","password":"pw","username":"alice",
      "hostname":"office","platform":"Linux","alias":"Build","tags":["a","b"],"forceAlwaysRelay":"true",
      "rdpPort":"3389","rdpUsername":"admin","loginName":"al","device_group_name":"ops","note":"rack 4",
      "same_server":true})");
  const std::optional<Peer> peer = Peer::fromJson(full);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->tags, QStringList({"a", "b"}));
  EXPECT_TRUE(peer->forceAlwaysRelay);
  EXPECT_EQ(peer->sameServer, true);
  EXPECT_FALSE(peer->online);
  EXPECT_EQ(peer->toJson(), full);
  EXPECT_EQ(peer->toCustomJson(false).keys(), QStringList({"alias", "hostname", "id", "platform", "tags", "username"}));
  EXPECT_EQ(peer->toCustomJson(true).value("hash"), "aGFzaA==");
  EXPECT_EQ(peer->toGroupCacheJson(),
            object(R"({"id":"123456789","username":"alice","hostname":"office","platform":"Linux","login_name":"al",
                "device_group_name":"ops"})"));
}

TEST(PeerModelTest, KindsTheReaderTakesAndRefuses) {
  struct Case {
    const char* json;
    bool read;
    bool relay = false;
    QString note = {};
  };
  const Case cases[] = {
      {R"({"id":"1"})", true},
      {R"({"id":"1","forceAlwaysRelay":true})", true, false},  // only the text "true"
      {R"({"id":"1","forceAlwaysRelay":"true"})", true, true},
      {R"({"id":"1","note":5})", true, false, ""},  // a note of another kind reads empty
      {R"({"id":"1","note":"n"})", true, false, "n"},
      {R"({"id":1})", false},
      {R"({"id":"1","tags":"a"})", false},
      {R"({"id":"1","tags":[1]})", false},
      {R"({"id":"1","same_server":"yes"})", false},
      {R"({"id":"1","hash":{}})", false},
  };
  for (const Case& c : cases) {
    const std::optional<Peer> peer = Peer::fromJson(object(c.json));
    ASSERT_EQ(peer.has_value(), c.read) << c.json;
    if (!peer) continue;
    EXPECT_EQ(peer->forceAlwaysRelay, c.relay) << c.json;
    EXPECT_EQ(peer->note, c.note) << c.json;
  }
}

TEST(PeerModelTest, ACopyIsIndependentAndGetIdPrefersTheAlias) {
  Peer first;
  first.id = "42";
  first.tags = {"a"};
  first.online = true;
  Peer second = Peer::copy(first);
  second.tags.append("b");
  EXPECT_EQ(first.tags, QStringList({"a"}));
  EXPECT_TRUE(second.online);
  EXPECT_EQ(first.getId(), "42");
  first.alias = "desk";
  EXPECT_EQ(first.getId(), "desk");
}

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
