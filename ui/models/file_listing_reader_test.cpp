// test-label: ui
// The quick listing reader against the general JSON reader: wherever the quick one answers, both
// give the same listing; everything else reads as the general reader reads it.
#include "ui/models/file_listing_reader.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

// A listing of one entry whose fields are the given JSON texts.
QString oneEntry(const QString& type, const QString& modified, const QString& name, const QString& size) {
  // The arguments are JSON texts, so a name brings its own quotes. One `arg` call with four texts
  // fills all places in a single pass, and a `%1` inside a name would not be replaced again.
  return QString(R"({"id":0,"path":"/d","entries":[{"entry_type":%1,"modified_time":%2,"name":%3,"size":%4}]})")
      .arg(type, modified, name, size);
}

// Flattens a result to one text so that two reads can be compared, for example `0 /d [(4 0 a 1)]`.
// A failure gives `error` whatever its message, so the readers may word their failures
// differently.
std::string described(const bridge::BridgeResult<FileDirectory>& result) {
  if (!result) return "error";
  const FileDirectory& directory = result.value();
  QString text = QString("%1 %2 [").arg(directory.id).arg(directory.path);
  for (const EntryPtr& entry : directory.entries) {
    text += QString("(%1 %2 %3 %4)").arg(entry->entryType).arg(entry->modifiedTime).arg(entry->name).arg(entry->size);
  }
  return (text + "]").toStdString();
}

// The reference for the comparison: the same text through a JSON document and `fromJson`, with the
// quick reader left out.
bridge::BridgeResult<FileDirectory> generalRead(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) return bridge::BridgeError{"FORMAT_ERROR", "not an object", {}};
  return FileDirectory::fromJson(document.object());
}

// Every case is read three ways: by the quick reader alone, by `fromJsonText`, and by the general
// reader. The first read shows whether the quick reader answers, and the last comparison holds
// even where the quick reader gives up.
TEST(FileListingReaderTest, AnswersOnlyThePlainShapeAndThenAsTheGeneralReader) {
  struct Case {
    const char* what;
    QString text;
    bool plain;     // the quick reader answers
    bool readable;  // the listing reads at all
    QString expected;
  };
  // The start of the described text for listings made by `oneEntry`, which have id 0 and path
  // `/d`.
  const QString d = "0 /d ";
  // Cases with `plain` false and `readable` true are those the quick reader must leave to the
  // general one, such as `12.0`, which still reads as 12. The size 9007199254740993 is 2^53 + 1,
  // which a double cannot hold, so it would change if it passed through one.
  const std::vector<Case> cases = {
      {"plain", oneEntry("4", "1700000000", R"("a.txt")", "12"), true, true, d + "[(4 1700000000 a.txt 12)]"},
      {"escapes", oneEntry("4", "0", R"("q\"b\\s\/n\nt\té\u00e9\uD83D\ude00")", "0"), true, true,
       d + QString::fromUtf8("[(4 0 q\"b\\s/n\nt\téé\xF0\x9F\x98\x80 0)]")},
      {"non-ASCII", oneEntry("0", "0", QString::fromUtf8("\"Ünïcødé 名前 \xF0\x9F\x98\x80\""), "0"), true, true,
       d + QString::fromUtf8("[(0 0 Ünïcødé 名前 \xF0\x9F\x98\x80 0)]")},
      {"big numbers", oneEntry("5", "-1", R"("n")", "9007199254740993"), true, true, d + "[(5 -1 n 9007199254740993)]"},
      {"largest size", oneEntry("4", "-9223372036854775808", R"("n")", "9223372036854775807"), true, true,
       d + "[(4 -9223372036854775808 n 9223372036854775807)]"},
      {"beyond 64 bits", oneEntry("4", "0", R"("n")", "9223372036854775808"), false, false, "error"},
      {"fraction", oneEntry("4", "0", R"("n")", "12.0"), false, true, d + "[(4 0 n 12)]"},
      {"exponent", oneEntry("4", "1e3", R"("n")", "0"), false, true, d + "[(4 1000 n 0)]"},
      {"not whole", oneEntry("4", "0", R"("n")", "1.5"), false, false, "error"},
      {"leading zero", oneEntry("4", "0", R"("n")", "012"), false, false, "error"},
      {"size as text", oneEntry("4", "0", R"("n")", R"("12")"), false, false, "error"},
      {"lone surrogate", oneEntry("4", "0", R"("a\ud800b")", "0"), false, true, ""},
      {"escaped NUL", oneEntry("4", "0", R"("a\u0000b")", "0"), false, true,
       d + QString("[(4 0 a") + QChar(0) + "b 0)]"},
      {"raw control", oneEntry("4", "0", "\"a\tb\"", "0"), false, true, d + "[(4 0 a\tb 0)]"},
      {"unknown escape", oneEntry("4", "0", R"("a\qb")", "0"), false, true, d + "[(4 0 aqb 0)]"},
      {"missing field", R"({"id":0,"path":"/d","entries":[{"entry_type":4,"modified_time":0,"size":1}]})", false,
       false, "error"},
      {"missing entries", R"({"id":0,"path":"/d"})", false, false, "error"},
      {"extra key",
       R"({"id":0,"path":"/d","entries":[{"entry_type":4,"modified_time":0,"name":"a","size":1,"x":[1]}]})", false,
       true, d + "[(4 0 a 1)]"},
      {"any order and spacing",
       " {\r\n \"entries\" : [ { \"size\" : 3 , \"name\" : \"b\" , \"modified_time\" : 2 , \"entry_type\" : 0 } ] ,"
       "\t\"path\":\"/d\", \"id\": 7 }\n",
       true, true, "7 /d [(0 2 b 3)]"},
      {"empty", R"({"id":0,"path":"","entries":[]})", true, true, "0  []"},
      {"duplicate key", R"({"id":0,"id":1,"path":"/d","entries":[]})", false, true, ""},
      {"trailing text", R"({"id":0,"path":"/d","entries":[]} x)", false, false, "error"},
      {"trailing comma", R"({"id":0,"path":"/d","entries":[],})", false, false, "error"},
      {"cut short", R"({"id":0,"path":"/d","entries":[{"entry_type":4,"modified_time":0,"name":"a)", false, false,
       "error"},
      {"not json", "not json", false, false, "error"},
  };
  for (const Case& c : cases) {
    // The checks share one loop, so this names the case in a failure message.
    SCOPED_TRACE(c.what);
    // Called directly, because the result of `fromJsonText` does not tell which reader gave it.
    const bool plain = readPlainListing(c.text).has_value();
    const bridge::BridgeResult<FileDirectory> read = FileDirectory::fromJsonText(c.text);
    const bridge::BridgeResult<FileDirectory> general = generalRead(c.text);
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(bool(read), c.readable);
    // Where the general reader's own rule is what counts, the expectation is left empty.
    if (!c.expected.isEmpty()) { EXPECT_EQ(described(read), c.expected.toStdString()); }
    // Compares values only, not the wording of errors or the identity of entries.
    EXPECT_EQ(described(read), described(general));
  }
}

// Entries of one listing share an allocation, so this test drops the listing while two of them are
// held, then writes to one and looks at the other.
TEST(FileListingReaderTest, AnEntryHeldOutlivesItsListingAndStaysItsOwnObject) {
  std::optional<FileDirectory> plain =
      readPlainListing(QString(R"({"id":0,"path":"/d","entries":[)"
                               R"({"entry_type":4,"modified_time":0,"name":"a","size":1},)"
                               R"({"entry_type":4,"modified_time":0,"name":"b","size":2}]})"));
  ASSERT_TRUE(plain);
  const EntryPtr first = plain->entries[0];
  const EntryPtr kept = plain->entries[1];
  // Destroys the directory and its list; from here only `first` and `kept` keep the entries alive.
  plain.reset();
  kept->path = "/d/b";
  EXPECT_EQ(kept->name, "b");
  // The write to `kept` must not show in its neighbour.
  EXPECT_EQ(first->path, "");
  // Compares the pointers, so it asks for two objects and not for different contents.
  EXPECT_NE(first, kept);
}

}  // namespace
}  // namespace vantor::ui
