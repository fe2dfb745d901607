// test-label: ui
// The decode of the core's event texts: for the events the session and the window handle, for
// escapes, non-ASCII text, numbers and every other JSON shape, the map is the one QJsonDocument
// gives (same keys, value types and values), and a text that is no JSON object is refused with
// the parser's reason.
#include "ui/models/event_json.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

QVariantMap reference(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap(); }

// Keys, value types and values, which QVariant's == alone would not tell apart ("1" and 1).
void expectSameMap(const QVariantMap& got, const QVariantMap& want, const QString& text) {
  EXPECT_EQ(got.keys(), want.keys()) << text.toStdString();
  for (auto it = want.begin(); it != want.end(); ++it) {
    const QVariant value = got.value(it.key());
    EXPECT_EQ(value.typeId(), it.value().typeId()) << it.key().toStdString() << " in " << text.toStdString();
    EXPECT_EQ(value, it.value()) << it.key().toStdString() << " in " << text.toStdString();
  }
}

TEST(EventJsonTest, GivesTheMapOfTheJsonParser) {
  const QString kilobyte(960, 'x');
  const QString cases[] = {
      // Events as the core sends them.
      R"({"name":"chat_client_mode","type":"info","text":")" + kilobyte + R"(","dur_msec":"3000"})",
      R"({"name":"msgbox","type":"input-password","title":"Password Required","text":"","link":"","hasRetry":"false"})",
      R"({"name":"connection_ready","secure":"true","direct":"false","stream_type":"Relay"})",
      R"({"name":"permission","keyboard":"false","clipboard":"true"})",
      R"({"name":"cursor_position","x":"12","y":"-4"})",
      R"({"name":"peer_info","username":"ann","hostname":"desk","platform":"Linux","displays":"[{\"x\":0,\"y\":0,\"width\":1920,\"height\":1080}]","version":"1.2.3","features":"{\"privacy_mode\":true}","current_display":"0","resolutions":"[]","platform_additions":"{}"})",
      R"({"name":"update_privacy_mode"})",
      R"({"name":"file_dir","value":"{\"id\":1,\"path\":\"/home/ann\",\"entries\":[]}","is_local":"false"})",
      R"({"name":"on_url_scheme_received","url":"vantor://connect/42?relay=true&x=a%20b"})",
      // Escapes, non-ASCII text and surrogate pairs, raw and escaped.
      R"({"name":"toast","text":"line\nnext\ttab \"quoted\" back\\slash \/ \b\f\r"})",
      R"({"name":"chat_client_mode","text":"\u00e9t\u00C9 \u4e2d\u6587 \ud83d\ude00 \u0000 end"})",
      u8R"({"name":"chat_client_mode","text":"été 中文 😀 ё"})",
      u8R"({"名前":"キー","ключ":"значение"})",
      // Other value kinds: numbers (integers, fractions, exponents, large), booleans, null, nesting.
      R"({"name":"job_progress","id":3,"file_num":0,"speed":1.5e3,"finished_size":9007199254740993,"neg":-0.25})",
      R"({"name":"x","big":1e300,"small":-12345678901234567890,"frac":0.1})",
      R"({"name":"x","on":true,"off":false,"nothing":null})",
      R"({"name":"x","list":["a",1,{"b":"c"}],"object":{"k":"v"}})",
      // Shapes: spacing, empty, a key twice, empty keys and values.
      " \r\n\t{ \"name\" : \"spaced\" ,\n\"text\"\t:\t\"a b\" } \n",
      "{}",
      R"({"name":"first","name":"second"})",
      R"({"":"","name":""})",
  };
  for (const QString& text : cases) {
    const DecodedEvent decoded = decodeEventJson(text);
    EXPECT_TRUE(decoded.error.isEmpty()) << text.toStdString() << ": " << decoded.error.toStdString();
    expectSameMap(decoded.event, reference(text), text);
  }
}

TEST(EventJsonTest, ReadsEscapesAndNonAsciiTextAsWritten) {
  const DecodedEvent decoded = decodeEventJson(u8R"({"a":"\u00e9\ud83d\ude00\n\"","b":"中文 😀"})");
  EXPECT_EQ(decoded.event.value("a").toString(), QString::fromUtf8(u8"é😀\n\""));
  EXPECT_EQ(decoded.event.value("b").toString(), QString::fromUtf8(u8"中文 😀"));
}

TEST(EventJsonTest, RefusesWhatIsNoJsonObjectWithTheParsersReason) {
  const QString cases[] = {
      "",
      "close",
      R"(["name","x"])",
      R"("name")",
      R"({"name":"x")",
      R"({"name":"x"} trailing)",
      R"({"name":"x",})",
      R"({"name":"bad \q escape"})",
      R"({"name":"lone \ud800 surrogate"})",
      R"({"name":"short \u12"})",
      "{\"name\":\"raw\ncontrol\"}",
      R"({name:"x"})",
      R"({"name":"x" "text":"y"})",
      R"({"name":"x","big":1e400})",
  };
  for (const QString& text : cases) {
    const DecodedEvent decoded = decodeEventJson(text);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
      // The parser takes some texts the fast reading leaves to it; the map is then its map.
      EXPECT_TRUE(decoded.error.isEmpty()) << text.toStdString();
      expectSameMap(decoded.event, document.object().toVariantMap(), text);
      continue;
    }
    const QString reason = error.error != QJsonParseError::NoError ? error.errorString() : "not an object";
    EXPECT_EQ(decoded.error, reason) << text.toStdString();
    EXPECT_TRUE(decoded.event.isEmpty()) << text.toStdString();
  }
}

}  // namespace
}  // namespace vantor::ui
