// test-label: config
// The JSON contents that carry Config, Config2 and the proxy setting between processes.

#include <gtest/gtest.h>

#include <set>

#include "libs/zqh_common/src/config/sync_json.h"

namespace zqh_common::config {
namespace {

Json parse(const std::string& text) {
  auto j = parse_json_keeping_duplicates(text);
  EXPECT_TRUE(j) << text;
  return j.value_or(Json());
}

ConfigPair sample_pair() {
  Config c;
  c.id = "123456789";
  c.enc_id = "00x";
  c.password = "01y";
  c.salt = "s";
  c.key_pair = {Bytes(64, 200), Bytes(32, 1)};
  c.key_confirmed = true;
  c.keys_confirmed = {{"a:1", true}, {"b", false}};
  Config2 c2;
  c2.rendezvous_server = "r:21116";
  c2.nat_type = 2;
  c2.serial = -5;
  c2.unlock_pin = "pin\n\x01";
  c2.trusted_devices = "legacy";
  c2.trusted_devices_v2 = TomlValue::string("grants");
  c2.socks = Socks5Server{"p", "u", "w"};
  c2.options = {{"z", "1"}, {"a", "é"}};
  return {c, c2};
}

TEST(SyncJson, PairRoundTripsFieldForField) {
  ConfigPair pair = sample_pair();
  std::string text = dump_compact(sync_config_content(pair));
  EXPECT_NE(text.find(R"("unlock_pin":"pin\n\u0001")"), std::string::npos) << text;
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = read_sync_config_content(parse(text));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->request);
  EXPECT_EQ(back->payload, pair);

  ConfigPair empty;
  std::string e = dump_compact(sync_config_content(empty));
  EXPECT_EQ(e, R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
               R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"",)"
               R"("socks":null,"options":{}}])");
  EXPECT_EQ(read_sync_config_content(parse(e))->payload, empty);
}

TEST(SyncJson, ContentShapes) {
  struct Case {
    const char* content;
    bool readable;
  } cases[] = {
      {"null", true},
      {"[]", false},
      {R"([{}])", false},
      {R"([{}, {}])", true},
      {R"([{}, {}, {}])", false},
      {R"([null, {}])", false},
      {R"([{}, {"socks":"x"}])", false},
      {R"([{}, {"socks":{}}])", true},
      {R"([{}, {"trusted_devices_v2":[1, null]}])", false},
      {R"([{}, {"trusted_devices_v2":18446744073709551615}])", false},
      {R"([{}, {"trusted_devices_v2":{"a":1,"a":2}}])", false},
      {R"([{}, {"trusted_devices_v2":{"$__toml_private_datetime":"nope"}}])", false},
      {R"([{"id":"a","id":"b"}, {}])", false},
      {R"([{"unknown":{"deep":[1,2,{"x":null}]}}, {}])", true},
      {R"([["i","e","p","s",[[],[]],true,{},"extra"], {}])", false},
      {R"([["i","e"], ["r", 1]])", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_sync_config_content(parse(c.content)).has_value(), c.readable) << c.content;
  EXPECT_TRUE(read_sync_config_content(parse("null"))->request);
}

TEST(SyncJson, LenientFields) {
  auto pair = read_sync_config_content(
      parse(R"([{"id":5,"salt":"s","key_confirmed":1,"key_pair":[[1],[2],[3]]},)"
            R"({"nat_type":2.0,"serial":"2","options":{"k":"v","k":"w"},"rendezvous_server":"r"}])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->payload.first.id, "");
  EXPECT_EQ(pair->payload.first.salt, "s");
  EXPECT_FALSE(pair->payload.first.key_confirmed);
  EXPECT_TRUE(pair->payload.first.key_pair.secret_key.empty());
  EXPECT_EQ(pair->payload.second.nat_type, 0);
  EXPECT_EQ(pair->payload.second.serial, 0);
  EXPECT_EQ(pair->payload.second.options.at("k"), "w");  // a map keeps the last value
  EXPECT_EQ(pair->payload.second.rendezvous_server, "r");
  for (const char* nat : {"2.0", "\"2\"", "3000000000", "2e0"}) {
    auto c2 = config2_from_json(parse(std::string(R"({"nat_type":)") + nat + "}"));
    ASSERT_TRUE(c2) << nat;
    EXPECT_EQ(c2->nat_type, 0) << nat;
  }
}

TEST(SyncJson, GrantsValuesOfEveryTomlKind) {
  std::string err;
  auto doc = parse_toml(
      "a = 1\nb = 1.5\nc = true\nd = 1979-05-27T07:32:00Z\ne = [1, 'x', [2.0]]\n"
      "f = { z = 1, a = { b = 'c' } }\ng = 07:32:00\nh = 1979-05-27\n",
      err);
  ASSERT_TRUE(doc) << err;
  for (const auto& [k, v] : *doc) {
    Config2 c2;
    c2.trusted_devices_v2 = TomlValue(v);
    auto back = config2_from_json(parse(dump_compact(to_json(c2))));
    ASSERT_TRUE(back) << k.str();
    EXPECT_EQ(back->trusted_devices_v2, c2.trusted_devices_v2) << k.str();
  }
  EXPECT_EQ(dump_compact(toml_to_json(*doc->get("f"))), R"({"a":{"b":"c"},"z":1})");
  EXPECT_EQ(dump_compact(toml_to_json(*doc->get("b"))), "1.5");

  Config2 nan_whole;
  nan_whole.trusted_devices_v2 = TomlValue(toml::value<double>(std::nan("")));
  auto back = config2_from_json(parse(dump_compact(to_json(nan_whole))));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->trusted_devices_v2);
  toml::array inner;
  inner.push_back(std::nan(""));
  Config2 nan_inside;
  nan_inside.trusted_devices_v2 = TomlValue(inner);
  EXPECT_FALSE(config2_from_json(parse(dump_compact(to_json(nan_inside)))));
}

TEST(SyncJson, SocksSocksWsAndOnlineStatus) {
  EXPECT_TRUE(read_socks_content(parse("null"))->request);
  EXPECT_EQ(read_socks_content(parse(R"({"proxy":"p"})"))->payload, (Socks5Server{"p", "", ""}));
  EXPECT_FALSE(read_socks_content(parse("5")));

  SocksWs ws{Socks5Server{"p", "u", "w"}, "Y"};
  EXPECT_EQ(read_socks_ws_content(parse(dump_compact(socks_ws_content(ws))))->payload, ws);
  EXPECT_EQ(read_socks_ws_content(parse(R"([null, ""])"))->payload, (SocksWs{std::nullopt, ""}));
  for (const char* bad : {R"([null])", R"([null, 1])", R"([5, ""])", R"([null, "", 1])"})
    EXPECT_FALSE(read_socks_ws_content(parse(bad))) << bad;

  EXPECT_EQ(dump_compact(online_status_content(OnlineStatus{0, false})), "[0,false]");
  EXPECT_EQ(read_online_status_content(parse("[0,false]"))->payload, (OnlineStatus{0, false}));
  EXPECT_EQ(read_online_status_content(parse("[-9223372036854775808,true]"))->payload.first,
            std::numeric_limits<int64_t>::min());
  for (const char* bad : {"[0,0]", "[1.5,true]", "[1]", "[1,true,2]", "[9223372036854775808,true]"})
    EXPECT_FALSE(read_online_status_content(parse(bad))) << bad;
}

TEST(SyncJson, StrictParser) {
  EXPECT_FALSE(parse_json_keeping_duplicates("{} x"));
  EXPECT_FALSE(parse_json_keeping_duplicates("{\"a\":"));
  EXPECT_TRUE(parse_json_keeping_duplicates(" {} \n"));
  EXPECT_TRUE(parse_json_keeping_duplicates(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(parse_json_keeping_duplicates(std::string(128, '[') + std::string(128, ']')));
}

// Every occurrence of a key is kept, in order; the second and later ones are marked, under
// names that no other key of the same object holds (a key spelled like a marked one included).
TEST(SyncJson, StrictParserKeepsRepeatedKeys) {
  const std::string marked1 = "\x01repeated\x01" "1" "\x01repeated\x01" "a";
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, int>> members;  // original key, value; in order
    std::vector<bool> repeated;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"a":1,"a":2,"b":3,"a":4})", {{"a", 1}, {"a", 2}, {"b", 3}, {"a", 4}}, {false, true, false, true}},
           {R"({"a":1,"\u0001repeated\u00011\u0001repeated\u0001a":5,"a":2})",
            {{"a", 1}, {"a", 5}, {"a", 2}},
            {false, true, true}},
           {R"({"o":{"a":1},"a":2,"p":{"a":3,"a":4}})", {{"o", 0}, {"a", 2}, {"p", 0}}, {false, false, false}},
       }) {
    auto j = parse(c.text);
    ASSERT_TRUE(j.is_object()) << c.text;
    ASSERT_EQ(j.size(), c.members.size()) << c.text;
    std::set<std::string> names;
    size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
      EXPECT_TRUE(names.insert(it.key()).second) << c.text << ": " << i;
      EXPECT_EQ(original_key(it.key()), c.members[i].first) << c.text << ": " << i;
      EXPECT_EQ(is_repeated_key(it.key()), c.repeated[i]) << c.text << ": " << i;
      if (it.value().is_number()) {
        EXPECT_EQ(it.value().get<int>(), c.members[i].second) << c.text << ": " << i;
      }
    }
  }
  // A literal key spelled like the first mark takes it; the real repetition moves on.
  auto collided = parse(R"({"a":1,"\u0001repeated\u00011\u0001repeated\u0001a":5,"a":2})");
  EXPECT_EQ(collided[marked1], 5);
  // Objects inside keep their own names.
  auto nested = parse(R"({"p":{"a":3,"a":4},"a":2})");
  EXPECT_EQ(nested["p"].begin().key(), "a");
  EXPECT_EQ(nested["p"].size(), 2u);
  EXPECT_EQ(nested["a"], 2);
}

}  // namespace
}  // namespace zqh_common::config
