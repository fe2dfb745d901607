// test-label: ui
// The device and group records of the API server: the platform word of an "os" text, what a
// device element with missing or wrongly typed keys gives, and the peer record made of it.
#include "ui/common/zqhs/device_group_payloads.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(PeerPayloadTest, PlatformOfTheOsText) {
  const std::vector<std::pair<QJsonValue, std::optional<QString>>> cases = {
      {QJsonValue("Windows / 10.0.22631"), "Windows"},
      {QJsonValue("Windows 11 / 10.0.22631"), std::nullopt},
      {QJsonValue("MacOS / 14.2"), "Mac OS"},
      {QJsonValue("macos"), "Mac OS"},
      {QJsonValue("linux / debian"), "Linux"},
      {QJsonValue("Ubuntu 22.04 Linux / 6.5"), "Linux"},
      {QJsonValue("android / 14"), "Android"},
      {QJsonValue("iOS / 17"), std::nullopt},
      {QJsonValue("windows-ish / x"), std::nullopt},
      {QJsonValue(QJsonValue::Undefined), std::nullopt},
      {QJsonValue(QJsonValue::Null), std::nullopt},
  };
  for (const auto& [os, platform] : cases)
    EXPECT_EQ(PeerPayload::platform(os), platform) << os.toString().toStdString();
}

TEST(PeerPayloadTest, ElementsAndThePeersMadeOfThem) {
  const std::optional<PeerPayload> full = PeerPayload::fromJson(object(R"({
      "id": "123456789", "status": 1, "user": "u", "user_name": "alice", "device_group_name": "lab",
      "note": "rack 3", "info": {"username": "al", "os": "linux / debian", "device_name": "box"}})"));
  ASSERT_TRUE(full);
  const QJsonObject peer = full->toPeerJson();
  EXPECT_EQ(peer, object(R"({"id": "123456789", "loginName": "alice", "username": "al", "platform": "Linux",
                             "hostname": "box", "device_group_name": "lab", "note": "rack 3"})"));
  const Peer record = full->toPeer();
  EXPECT_EQ(record.id, "123456789");
  EXPECT_EQ(record.hostname, "box");
  EXPECT_EQ(record.username, "al");
  EXPECT_EQ(record.note, "rack 3");

  // Without "info" (or with another kind there, or names of another kind in it): no user,
  // platform or host, and the device keeps its ID.
  for (const char* bare : {R"({"id": "1"})", R"({"id": "1", "info": "text", "status": null, "user": null})",
                           R"({"id": "1", "info": {"device_name": 7, "username": ["x"]}})"}) {
    const std::optional<PeerPayload> payload = PeerPayload::fromJson(object(bare));
    ASSERT_TRUE(payload) << bare;
    const Peer empty = payload->toPeer();
    EXPECT_EQ(empty.id, "1");
    EXPECT_TRUE(empty.username.isEmpty() && empty.hostname.isEmpty()) << bare;
    EXPECT_FALSE(payload->toPeerJson().contains("platform")) << bare;
  }

  // A value of the wrong kind fails the element.
  for (const char* wrong : {R"({"id": 1})", R"({"status": "1"})", R"({"status": 1.5})", R"({"user": 3})",
                            R"({"user_name": true})", R"({"device_group_name": []})", R"({"note": {}})"})
    EXPECT_FALSE(PeerPayload::fromJson(object(wrong))) << wrong;
}

TEST(DeviceGroupPayloadTest, NameAndCacheForm) {
  EXPECT_EQ(DeviceGroupPayload::fromJson(object(R"({"name": "lab", "id": 3})")).toGroupCacheJson(),
            object(R"({"name": "lab"})"));
  EXPECT_EQ(DeviceGroupPayload::fromJson(object(R"({"name": null})")).name, "");
  EXPECT_EQ(DeviceGroupPayload::fromJson(object("{}")).name, "");
}

}  // namespace
}  // namespace vantor::ui
