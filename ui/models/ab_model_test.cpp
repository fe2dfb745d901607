// test-label: ui
// The address books against a loopback account server (book and legacy routes) on the stand-in
// core and the manual clock: the book list (legacy on 404, paged profiles, replaced profiles,
// pull modes, 401), the current book's fallbacks, peer and tag pages, paging that stops on a page
// bringing nothing new, reply rules, every edit's request, the device limits, the legacy book's
// reads and pushes, the re-add tip, the cache and the recent-session sync.
#include "ui/models/ab_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_ab_fixture.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using fake::syncText;

QJsonObject peerJson(const QString& id, const QString& alias = {}) {
  return {{"id", id}, {"alias", alias}, {"hash", "h" + id}, {"tags", QJsonArray{}}};
}

QString compact(const QJsonValue& value) {
  return value.isArray() ? QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact))
                         : QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

class AbModelTest : public testkit::AbModelFixture {
 protected:
  void SetUp() override {
    AbModelFixture::SetUp();
    model.setEventSink([this](QVariantMap event) -> QCoro::Task<> {
      events.push_back(event.value("name").toString());
      co_return;
    });
  }
  void TearDown() override { fake::settle(); }

  void setOption(const std::string& key, const std::string& value) {
    fake::scriptSyncFor("wire_main_get_local_option", {key}, syncText(value));
  }

  // The pull, and the current book's own pull that a change of the current book starts beside it.
  void pull(ForcePullAb force = ForcePullAb::kListAndCurrent) {
    run(model.pullAb(force));
    settleBooks(model);
  }
  void settleBooks(AddressBookModel& m) {
    EXPECT_TRUE(waitUntil([&] {
      return std::none_of(m.books.value().begin(), m.books.value().end(), [](const auto& b) { return b->pulling; });
    }));
  }
  // Shared books "s0".."s<n-1>" with rule `rule`, each with its own guid.
  void shareBooks(int n, int rule = 2) {
    for (int i = 0; i < n; ++i) {
      const QString name = "s" + QString::number(i);
      api.profiles.push_back({{"guid", "g-" + name}, {"name", name}, {"owner", "bob"}, {"rule", rule}});
      api.books["g-" + name] = {};
    }
  }
  std::vector<int> pagesAsked(const QString& path) const {
    std::vector<int> pages;
    for (const auto& r : api.requestsTo(path)) pages.push_back(r.query.queryItemValue("current").toInt());
    return pages;
  }
  // The signed-in account signs out and "bob" signs in, with a token of his own.
  void signInAsBob() {
    run(user.reset(true));
    setToken("bob-token");
    api.token = "bob-token";
    user.setUserName("bob");
  }

  std::vector<QString> events;
};

TEST_F(AbModelTest, ALegacyServerGivesOneLegacyBookAndNoProfileRequests) {
  api.legacy = true;
  api.legacyBook = {{"tags", QJsonArray{}}, {"peers", QJsonArray{peerJson("1")}}};
  pull();
  EXPECT_EQ(model.addressBookNames(), QStringList({kLegacyBookName}));
  EXPECT_EQ(model.currentBookName.value(), kLegacyBookName);
  EXPECT_TRUE(model.legacyOnly.value());
  EXPECT_TRUE(api.requestsTo("/api/ab/settings").empty());
  EXPECT_TRUE(api.requestsTo("/api/ab/shared/profiles").empty());
  EXPECT_EQ(model.currentAbPeers().size(), 1u);
  EXPECT_TRUE(model.listPullError.value().isEmpty());
}

TEST_F(AbModelTest, ProfilesArePagedByHundredsAndARepliesWithoutTotalStopAtOnePage) {
  shareBooks(250);
  pull();
  EXPECT_EQ(pagesAsked("/api/ab/shared/profiles"), std::vector<int>({1, 2, 3}));
  for (const auto& r : api.requestsTo("/api/ab/shared/profiles")) EXPECT_EQ(r.query.queryItemValue("pageSize"), "100");
  EXPECT_EQ(model.addressBookNames().size(), 251);
  EXPECT_EQ(model.addressBookNames().front(), kPersonalBookName);
  // The list requests carry no body and say so.
  EXPECT_TRUE(api.requestsTo("/api/ab/personal").front().head.contains("Content-Length: 0"));

  api.requests.clear();
  api.forced["/api/ab/shared/profiles"] = {"200 OK", R"({"data":[{"guid":"x","name":"only","rule":1}]})"};
  pull();
  EXPECT_EQ(pagesAsked("/api/ab/shared/profiles"), std::vector<int>({1}));
  EXPECT_EQ(model.addressBookNames(), QStringList({kPersonalBookName, "only"}));
}

TEST_F(AbModelTest, ReplacedProfilesKeepTheirPlaceAndTheirPeers) {
  shareBooks(3);
  api.books["g-s1"].peers = {peerJson("11")};
  pull();
  ASSERT_TRUE(model.book("s1"));
  run(model.setCurrentName("s1"));
  EXPECT_EQ(model.currentAbPeers().size(), 1u);
  std::shared_ptr<BaseAb> kept = model.book("s1");

  // s0 gone, s1 gets a new rule, a duplicate of s2 replaces it in place.
  api.profiles = {{{"guid", "g-s1"}, {"name", "s1"}, {"rule", 3}},
                  {{"guid", "g-s2"}, {"name", "s2"}, {"rule", 1}},
                  {{"guid", "g-s2b"}, {"name", "s2"}, {"rule", 2}}};
  pull(ForcePullAb::kListAndCurrent);
  EXPECT_EQ(model.addressBookNames(), QStringList({kPersonalBookName, "s1", "s2"}));
  EXPECT_EQ(model.book("s1"), kept);
  EXPECT_EQ(kept->peers.value().size(), 1u);
  EXPECT_EQ(dynamic_cast<Ab&>(*kept).profile().rule, 3);
  EXPECT_EQ(dynamic_cast<Ab&>(*model.book("s2")).profile().guid, "g-s2b");
}

// A book another account shares under the personal book's name does not take its place: the
// personal book keeps its own guid, and so its peers and their hashes go nowhere else.
TEST_F(AbModelTest, ASharedBookNamedLikeThePersonalOneIsLeftOut) {
  api.books[api.personalGuid].peers = {peerJson("1")};
  api.profiles = {{{"guid", "g-other"}, {"name", kPersonalBookName}, {"owner", "mallory"}, {"rule", 2}},
                  {{"guid", "g-legacy"}, {"name", kLegacyBookName}, {"rule", 2}},
                  {{"guid", "g-s"}, {"name", "s"}, {"rule", 2}}};
  pull();
  EXPECT_EQ(model.addressBookNames(), QStringList({kPersonalBookName, "s"}));
  auto& personal = dynamic_cast<Ab&>(*model.book(kPersonalBookName));
  EXPECT_EQ(personal.profile().guid, api.personalGuid);
  EXPECT_TRUE(personal.personal());
  EXPECT_EQ(personal.peers.value().size(), 1u);
  for (const auto& r : api.requestsTo("/api/ab/peers")) EXPECT_NE(r.query.queryItemValue("ab"), "g-other");
}

// A listing of the shared books that fails keeps the books it did not reach, and the one the
// user is working in stays current; a listing the server does not offer (404) means none.
TEST_F(AbModelTest, AFailedListingOfSharedBooksRemovesNone) {
  shareBooks(2);
  pull();
  run(model.setCurrentName("s1"));
  api.forced["/api/ab/shared/profiles"] = {"500 Internal Server Error", "down"};
  pull();
  EXPECT_EQ(model.addressBookNames(), QStringList({kPersonalBookName, "s0", "s1"}));
  EXPECT_EQ(model.currentBookName.value(), "s1");
  EXPECT_TRUE(model.listPullError.value().contains("down")) << model.listPullError.value().toStdString();

  api.forced["/api/ab/shared/profiles"] = {"404 Not Found", "Not Found"};
  pull();
  EXPECT_EQ(model.addressBookNames(), QStringList({kPersonalBookName}));
  EXPECT_EQ(model.currentBookName.value(), kPersonalBookName);
}

TEST_F(AbModelTest, PullModes) {
  pull();
  EXPECT_EQ(api.requestsTo("/api/ab/personal").size(), 1u);
  api.requests.clear();
  pull(ForcePullAb::kNone);
  EXPECT_TRUE(api.requests.empty()) << "a pull without force after the first does nothing";
  pull(ForcePullAb::kCurrent);
  EXPECT_TRUE(api.requestsTo("/api/ab/personal").empty());
  EXPECT_EQ(api.requestsTo("/api/ab/peers").size(), 1u);
  pull(ForcePullAb::kListAndCurrent);
  EXPECT_EQ(api.requestsTo("/api/ab/personal").size(), 1u);
}

TEST_F(AbModelTest, A401OnTheListSignsOutAndResetsBothModels) {
  api.token = "another";
  pull();
  EXPECT_TRUE(waitUntil([&] { return user.userName.value().isEmpty(); }));
  bool tokenCleared = false;
  for (const fake::Call& c : fake::callsOf("wire_main_set_local_option")) {
    if (c.args.at(0) == "access_token" && c.args.at(1).empty()) tokenCleared = true;
  }
  EXPECT_TRUE(tokenCleared);
  EXPECT_FALSE(fake::callsOf("wire_main_clear_ab").empty());
  EXPECT_FALSE(fake::callsOf("wire_main_clear_group").empty());
  EXPECT_TRUE(model.books.value().empty());
}

// A sign-out while the list or a book is still being fetched, then another account's sign-in:
// the late answers belong to nobody. They neither bring the old account's books back nor reach
// the next account's cache, the next account's pull is not turned away as one already running,
// and a late refusal does not sign the next account out.
TEST_F(AbModelTest, AnswersThatArriveAfterASignOutAreDropped) {
  shareBooks(1);
  api.books[api.personalGuid].peers = {peerJson("1")};
  bool held = false;
  api.server.hold = [&](const QByteArray& head) {
    if (held || !head.contains("/api/ab/shared/profiles")) return false;
    return held = true;
  };
  QCoro::Task<> alices = model.pullAb(ForcePullAb::kListAndCurrent);
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));

  api.personalGuid = "guid-bob";
  api.profiles.clear();
  api.books["guid-bob"].peers = {peerJson("2")};
  signInAsBob();
  pull();
  EXPECT_EQ(model.addressBookNames(), QStringList({kPersonalBookName})) << "the next account's pull runs";

  api.server.releaseHeld();
  run(std::move(alices));
  settleBooks(model);
  EXPECT_EQ(model.addressBookNames(), QStringList({kPersonalBookName}));
  ASSERT_EQ(model.currentAbPeers().size(), 1u);
  EXPECT_EQ(model.currentAbPeers().front().id, "2");
  for (const fake::Call& save : fake::callsOf("wire_main_save_ab")) {
    const QByteArray text = QByteArray::fromStdString(save.args.at(0));
    if (QJsonDocument::fromJson(text).object().value("access_token") != "bob-token") continue;
    EXPECT_FALSE(text.contains("\"id\":\"1\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("\"s0\"")) << text.toStdString();
  }

  // A book fetch refused for the account that is gone.
  api.forced["/api/ab/peers"] = {"401 Unauthorized", R"({"error":"Unauthorized"})"};
  held = false;
  api.server.hold = [&](const QByteArray& head) {
    if (held || !head.contains("/api/ab/peers")) return false;
    return held = true;
  };
  QCoro::Task<> bobs = model.pullAb(ForcePullAb::kCurrent);
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  run(user.reset(true));
  api.forced.clear();
  user.setUserName("carol");
  api.server.releaseHeld();
  run(std::move(bobs));
  fake::settle();
  EXPECT_EQ(user.userName.value(), "carol");
}

TEST_F(AbModelTest, SetCurrentNameFallsBackToPersonalThenLegacyThenNothing) {
  shareBooks(1);
  pull();
  run(model.setCurrentName("s0"));
  EXPECT_EQ(model.currentBookName.value(), "s0");
  run(model.setCurrentName("missing"));
  EXPECT_EQ(model.currentBookName.value(), kPersonalBookName);

  api.legacy = true;
  pull();
  run(model.setCurrentName("missing"));
  EXPECT_EQ(model.currentBookName.value(), kLegacyBookName);

  run(model.reset());
  run(model.setCurrentName("missing"));
  EXPECT_EQ(model.currentBookName.value(), "");
  EXPECT_EQ(model.current().name(), kPlaceholderBookName);
}

TEST_F(AbModelTest, PeerPagesTotalsAndRepeatedIds) {
  for (int i = 0; i < 250; ++i) api.books[api.personalGuid].peers.push_back(peerJson(QString::number(i)));
  // A repeated ID on page 3 replaces the first entry in place.
  api.books[api.personalGuid].peers.push_back(peerJson("0", "again"));
  pull();
  EXPECT_EQ(pagesAsked("/api/ab/peers"), std::vector<int>({1, 2, 3}));
  for (const auto& r : api.requestsTo("/api/ab/peers")) EXPECT_EQ(r.query.queryItemValue("ab"), api.personalGuid);
  ASSERT_EQ(model.currentAbPeers().size(), 250u);
  EXPECT_EQ(model.currentAbPeers().front().alias, "again");

  api.requests.clear();
  api.forced["/api/ab/peers"] = {"200 OK", R"({"total":0,"data":[{"id":"x"}]})"};
  pull(ForcePullAb::kCurrent);
  EXPECT_EQ(pagesAsked("/api/ab/peers"), std::vector<int>({1}));
  EXPECT_EQ(model.currentAbPeers().size(), 1u);
}

TEST_F(AbModelTest, PagingEndsWhenAPageBringsNothingNew) {
  // A total far beyond what the server hands out: empty pages, or the same page again and again.
  struct Case {
    const char* path;
    QByteArray body;
    std::vector<int> pages;
  };
  const Case cases[] = {
      {"/api/ab/shared/profiles", R"({"total":1000000000,"data":[]})", {1}},
      {"/api/ab/shared/profiles", R"({"total":1000000000,"data":[{"guid":"x","name":"only","rule":1}]})", {1, 2}},
      {"/api/ab/peers", R"({"total":1000000000,"data":[]})", {1}},
      {"/api/ab/peers", R"({"total":1000000000,"data":[{"id":"x"}]})", {1, 2}},
  };
  for (const Case& c : cases) {
    api.requests.clear();
    api.forced.clear();
    api.forced[c.path] = {"200 OK", c.body};
    pull();
    EXPECT_EQ(pagesAsked(c.path), c.pages) << c.body.toStdString();
    EXPECT_TRUE(model.listPullError.value().isEmpty()) << model.listPullError.value().toStdString();
  }
}

// A failed fetch becomes the pull error and leaves what the book showed before in place: a
// server that answers badly for a moment does not empty the book the user sees (nor the cache
// written from it). The fetch that succeeded still replaces its part.
TEST_F(AbModelTest, FetchFailuresBecomeThePullErrorAndKeepTheBook) {
  struct Case {
    testkit::TinyHttpServer::Reply reply;
    const char* path;
    QString shows;
    bool peersFailed;
  };
  const Case cases[] = {
      {{"200 OK", R"({"error":"book gone"})"}, "/api/ab/peers", "book gone", true},
      {{"500 Internal Server Error", "oops"}, "/api/ab/peers", "HTTP 500, oops", true},
      {{"200 OK", R"([{"name":"t","color":"red"}])"}, "/api/ab/tags/guid-personal", "not an integer", false},
      {{"200 OK", R"({"error":"no tags"})"}, "/api/ab/tags/guid-personal", "no tags", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    api.forced.clear();
    api.books[api.personalGuid].peers = {peerJson("1")};
    api.books[api.personalGuid].tags = {{"t", 5}};
    pull();
    ASSERT_EQ(model.currentAbPeers().size(), 1u);

    api.books[api.personalGuid].peers = {peerJson("1"), peerJson("2")};
    api.books[api.personalGuid].tags = {{"t", 5}, {"u", 6}};
    api.forced[c.path] = c.reply;
    pull(ForcePullAb::kCurrent);
    const QString error = model.current().pullError.value();
    EXPECT_TRUE(error.contains(c.shows)) << error.toStdString();
    EXPECT_TRUE(error.startsWith("pull_ab_failed_tip")) << error.toStdString();
    EXPECT_FALSE(model.current().initialized);
    EXPECT_EQ(model.currentAbPeers().size(), c.peersFailed ? 1u : 2u);
    EXPECT_EQ(model.current().tags.value(), c.peersFailed ? QStringList({"t", "u"}) : QStringList({"t"}));
    EXPECT_EQ(model.current().tagColorMap.value().value("t"), 5);
  }
}

TEST(AbReplyRulesTest, ActionReplies) {
  struct Case {
    int status;
    QString body;
    QString error;
  };
  const Case cases[] = {
      {200, "", ""},
      {200, "{}", "null"},
      {500, "", "HTTP 500"},
      {400, R"({"error":"bad"})", "bad"},
      {502, "oops", "HTTP 502, oops"},
      {200, "[1]", "[1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(actionReplyError(HttpResponse{c.status, c.body, {}}), c.error) << c.status << " " << c.body.toStdString();
  }
}

TEST_F(AbModelTest, EveryEditSendsItsBody) {
  shareBooks(1, 3);
  api.books["g-s0"].peers = {peerJson("7")};
  api.books["g-s0"].tags = {{"old", 0xFF00FF00}};
  pull();
  run(model.setCurrentName("s0"));
  api.requests.clear();

  struct Edit {
    std::function<QCoro::Task<bool>()> run;
    QString method;
    QString path;
    QString body;
  };
  QStringList tags{"work", kUntagged};
  const Edit edits[] = {
      {[&] { return model.changeAlias("7", "desk"); }, "PUT", "/api/ab/peer/update/g-s0", R"({"alias":"desk","id":"7"})"},
      {[&] { return model.changeNote("7", "rack"); }, "PUT", "/api/ab/peer/update/g-s0", R"({"id":"7","note":"rack"})"},
      {[&] { return model.changeSharedPassword("s0", "7", "pw"); }, "PUT", "/api/ab/peer/update/g-s0",
       R"({"id":"7","password":"pw"})"},
      {[&] { return model.renameTag("old", "new"); }, "PUT", "/api/ab/tag/rename/g-s0", R"({"new":"new","old":"old"})"},
      {[&] { return model.setTagColor("new", 0xFF112233); }, "PUT", "/api/ab/tag/update/g-s0",
       R"({"color":4279312947,"name":"new"})"},
      {[&] { return model.changeTagForPeers({"7"}, {"new"}); }, "PUT", "/api/ab/peer/update/g-s0",
       R"({"id":"7","tags":["new"]})"},
      {[&] { return model.deleteTag("new"); }, "DELETE", "/api/ab/tag/g-s0", R"(["new"])"},
      {[&] { return model.deletePeers({"7"}); }, "DELETE", "/api/ab/peer/g-s0", R"(["7"])"},
  };
  for (const Edit& e : edits) {
    api.requests.clear();
    EXPECT_TRUE(run(e.run())) << e.path.toStdString();
    ASSERT_FALSE(api.requests.empty());
    const auto& sent = api.requests.front();
    EXPECT_EQ(sent.method, e.method);
    EXPECT_EQ(sent.path, e.path);
    EXPECT_EQ(compact(sent.json()), e.body) << e.path.toStdString();
    // A per-book book is read again after every edit.
    EXPECT_FALSE(api.requestsTo("/api/ab/peers").empty()) << e.path.toStdString();
  }
  EXPECT_TRUE(model.currentAbPeers().empty());

  // Tags: "Untagged" is never sent and leaves the caller's list.
  api.requests.clear();
  EXPECT_TRUE(run(model.addTags(tags)));
  EXPECT_EQ(tags, QStringList({"work"}));
  ASSERT_EQ(api.requestsTo("/api/ab/tag/add/g-s0").size(), 1u);
  EXPECT_EQ(api.requestsTo("/api/ab/tag/add/g-s0").front().json().toObject().value("name"), "work");
  EXPECT_EQ(model.currentAbTags(), QStringList({"work"}));
}

// An edit made while the book is being read: the read on its way may predate the edit, and the
// re-read after the edit cannot start beside it. The book, its tab and its cache end up showing
// the edit once that read is done.
TEST_F(AbModelTest, AnEditMadeWhileTheBookIsReadShowsOnceTheReadEnds) {
  PlatformFfi platform(window, DeviceInfo{});
  model.attach(platform);
  api.books[api.personalGuid].peers = {peerJson("1")};
  pull();
  bool held = false;
  api.server.hold = [&](const QByteArray& head) {
    if (held || !head.contains("/api/ab/peers?")) return false;
    return held = true;
  };
  QCoro::Task<> reading = model.pullAb(ForcePullAb::kCurrent);
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  EXPECT_TRUE(run(model.changeAlias("1", "Office")));
  api.server.releaseHeld();
  run(std::move(reading));
  EXPECT_TRUE(waitUntil([&] { return !model.current().pulling; }));
  ASSERT_TRUE(model.find("1"));
  EXPECT_EQ(model.find("1")->alias, "Office");
  EXPECT_TRUE(waitUntil([&] {
    return !model.peersModel->peers().empty() && model.peersModel->peers().front().alias == "Office";
  }));
  const std::vector<fake::Call> saves = fake::callsOf("wire_main_save_ab");
  ASSERT_FALSE(saves.empty());
  EXPECT_NE(saves.back().args.at(0).find("Office"), std::string::npos);
  model.peersModel.reset();  // its handlers go before the event table
}

// A sign-out, then another account's sign-in, in the middle of a batch of edits: the rest of the
// batch was made on the first account's book and does not go out with the next account's token.
TEST_F(AbModelTest, EditsOfASignedOutAccountAreNotSentWithTheNextToken) {
  api.books[api.personalGuid].peers = {peerJson("1"), peerJson("2")};
  api.books[api.personalGuid].tags = {{"t", 5}};
  pull();
  api.requests.clear();
  bool held = false;
  api.server.hold = [&](const QByteArray& head) {
    if (held || !head.startsWith("PUT /api/ab/peer/update/")) return false;
    return held = true;
  };
  QCoro::Task<bool> tagging = model.changeTagForPeers({"1", "2"}, {"t"});
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  signInAsBob();
  api.server.releaseHeld();
  EXPECT_FALSE(run(std::move(tagging)));
  const auto updates = api.requestsTo("/api/ab/peer/update/" + api.personalGuid);
  EXPECT_EQ(updates.size(), 1u);
  for (const auto& update : updates) EXPECT_FALSE(update.head.contains("bob-token"));
}

TEST_F(AbModelTest, AddingPeersDropsTheSecretsTheBookKeepsNot) {
  shareBooks(1);
  api.books[api.personalGuid].tags = {{"home", 1}};
  pull();
  // Personal: no shared password goes out; tags the book lacks are dropped.
  QJsonObject peer{{"id", "5"}, {"password", "pw"}, {"hash", "hh"}, {"tags", QJsonArray{"home", "nope"}}};
  EXPECT_EQ(run(model.addPeersTo({peer}, kPersonalBookName)), std::nullopt);
  QJsonObject sent = api.requestsTo("/api/ab/peer/add/guid-personal").back().json().toObject();
  EXPECT_FALSE(sent.contains("password"));
  EXPECT_EQ(sent.value("hash"), "hh");
  EXPECT_EQ(sent.value("tags"), QJsonArray{"home"});
  // Shared: no hash.
  EXPECT_EQ(run(model.addPeersTo({peer}, "s0")), std::nullopt);
  sent = api.requestsTo("/api/ab/peer/add/g-s0").back().json().toObject();
  EXPECT_FALSE(sent.contains("hash"));
  EXPECT_EQ(sent.value("password"), "pw");
  EXPECT_EQ(run(model.addPeersTo({peer}, "gone")), QString("no such addressbook: gone"));

  // An ID already there sends nothing; empty password and note are left out.
  api.requests.clear();
  EXPECT_EQ(run(model.addIdToCurrent("5", "", "", {}, "")),
            QString("5 already exists in address book ") + kPersonalBookName);
  EXPECT_TRUE(api.requestsTo("/api/ab/peer/add/guid-personal").empty());
  EXPECT_EQ(run(model.addIdToCurrent("6", "six", "", {}, "")), std::nullopt);
  EXPECT_EQ(compact(api.requestsTo("/api/ab/peer/add/guid-personal").back().json()),
            R"({"alias":"six","id":"6","tags":[]})");
  EXPECT_TRUE(model.idContainByCurrent("6"));
}

TEST_F(AbModelTest, TheDeviceLimitOfAPerBookBook) {
  api.maxPeerOneAb = 1;
  api.books[api.personalGuid].peers = {peerJson("1")};
  pull();
  EXPECT_EQ(model.maxPeersPerBook, 1);
  EXPECT_TRUE(model.isCurrentAbFull());
  api.requests.clear();
  EXPECT_EQ(run(model.addIdToCurrent("2", "", "", {}, "")), QString("exceed_max_devices"));
  EXPECT_TRUE(api.requestsTo("/api/ab/peer/add/guid-personal").empty());

  // The limit is the signed-in account's server's: after a sign-out the next one asks again.
  run(user.reset(true));
  user.setUserName("bob");
  api.maxPeerOneAb = 5;
  pull();
  EXPECT_EQ(model.maxPeersPerBook, 5);
  EXPECT_FALSE(model.isCurrentAbFull());
}

TEST_F(AbModelTest, RenamingToATagThatExistsSendsNothing) {
  api.books[api.personalGuid].tags = {{"a", 1}, {"b", 2}};
  pull();
  model.current().selectedTags.set({"a"});
  api.requests.clear();
  EXPECT_FALSE(run(model.renameTag("a", "b")));
  EXPECT_TRUE(api.requestsTo("/api/ab/tag/rename/guid-personal").empty());
  EXPECT_TRUE(run(model.renameTag("a", "c")));
  EXPECT_EQ(model.selectedTags(), QStringList({"c"}));
}

TEST_F(AbModelTest, ADeletedTagIsNoLongerSelected) {
  api.books[api.personalGuid].tags = {{"a", 1}, {"b", 2}};
  api.books[api.personalGuid].peers = {QJsonObject{{"id", "1"}, {"tags", QJsonArray{"a"}}}};
  pull();
  model.current().selectedTags.set({"a", "b"});
  EXPECT_TRUE(run(model.deleteTag("a")));
  EXPECT_EQ(model.currentAbTags(), QStringList({"b"}));
  EXPECT_EQ(model.selectedTags(), QStringList({"b"}));
}

// The user chooses another book while a tag edit of the first is on its way: the edited book is
// the one read again and whose selection follows the edit; the other book's filter stays as it was.
TEST_F(AbModelTest, ATagEditFinishingAfterABookSwitchStaysWithItsBook) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<bool>()> edit;
    const char* path;
    QStringList tagsAfter, selectedAfter;
  };
  const Case cases[] = {
      {"rename", [&] { return model.renameTag("a", "c"); }, "PUT /api/ab/tag/rename/", {"c", "b"}, {"c"}},
      {"delete", [&] { return model.deleteTag("a"); }, "DELETE /api/ab/tag/", {"b"}, {}},
  };
  shareBooks(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.books[api.personalGuid].tags = {{"a", 1}, {"b", 2}};
    api.books[api.personalGuid].peers = {peerJson("1")};
    api.books["g-s0"].tags = {{"a", 1}, {"b", 2}};
    api.books["g-s0"].peers = {peerJson("2")};
    pull();
    run(model.setCurrentName(kPersonalBookName));
    settleBooks(model);
    BaseAb& personal = *model.book(kPersonalBookName);
    BaseAb& shared = *model.book("s0");
    personal.selectedTags.set({"a"});
    shared.selectedTags.set({"a"});
    bool held = false;
    api.server.hold = [&](const QByteArray& head) {
      if (held || !head.startsWith(c.path)) return false;
      return held = true;
    };
    QCoro::Task<bool> editing = c.edit();
    ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
    run(model.setCurrentName("s0"));
    api.server.releaseHeld();
    EXPECT_TRUE(run(std::move(editing)));
    settleBooks(model);
    api.server.hold = {};
    EXPECT_EQ(personal.tags.value(), c.tagsAfter);
    EXPECT_EQ(personal.selectedTags.value(), c.selectedAfter);
    EXPECT_EQ(shared.selectedTags.value(), QStringList({"a"}));
  }
}

TEST_F(AbModelTest, WritableBooksAndTheDefaultSharedPassword) {
  api.profiles = {{{"guid", "r"}, {"name", "read"}, {"rule", 1}, {"info", QJsonObject{{"password", "shared"}}}},
                  {{"guid", "w"}, {"name", "write"}, {"rule", 2}},
                  {{"guid", "f"}, {"name", "full"}, {"rule", 3}}};
  pull();
  EXPECT_EQ(model.addressBooksCanWrite(), QStringList({kPersonalBookName, "write", "full"}));
  EXPECT_EQ(model.getdefaultSharedPassword(), std::nullopt);
  run(model.setCurrentName("read"));
  EXPECT_EQ(model.getdefaultSharedPassword(), QString("shared"));
  EXPECT_EQ(model.getCurrentAbTagColor(kUntagged), kUntaggedColor);
  EXPECT_EQ(model.getCurrentAbTagColor("x"), model.getCurrentAbTagColor("x"));
}

TEST_F(AbModelTest, TheBookTabListFollowsTheCurrentBookThroughTheWindowsEvents) {
  PlatformFfi platform(window, DeviceInfo{});
  model.attach(platform);
  ASSERT_TRUE(model.peersModel);
  api.books[api.personalGuid].peers = {peerJson("1"), peerJson("2")};
  pull();
  EXPECT_TRUE(waitUntil([&] { return model.peersModel->peers().size() == 2; }));
  EXPECT_EQ(model.peersModel->loadEventName(), "load_address_book_peers");
  model.peersModel.reset();  // its handlers go before the event table
}

// ---- The legacy book

class LegacyAbTest : public AbModelTest {
 protected:
  void SetUp() override {
    AbModelTest::SetUp();
    api.legacy = true;
  }
  QJsonObject pushed(size_t i) const {
    const auto posts = pushes();
    return QJsonDocument::fromJson(posts.at(i).json().toObject().value("data").toString().toUtf8()).object();
  }
  std::vector<testkit::AbTestApi::Request> pushes() const {
    std::vector<testkit::AbTestApi::Request> posts;
    for (const auto& r : api.requestsTo("/api/ab")) {
      if (r.method == "POST") posts.push_back(r);
    }
    return posts;
  }
  // The server holds its answer to the next read of the book until `releaseHeld`.
  void holdTheNextBookRead() {
    api.server.hold = [held = false](const QByteArray& head) mutable {
      if (held || !head.startsWith("GET /api/ab ")) return false;
      return held = true;
    };
  }
};

TEST_F(LegacyAbTest, LicensedDevicesCutTheBookAndStopAdds) {
  QJsonArray five;
  for (int i = 1; i <= 5; ++i) five.append(peerJson(QString::number(i)));
  api.legacyBook = {{"tags", QJsonArray{"t"}}, {"peers", five}};
  api.licensedDevices = 3;
  pull();
  auto& legacy = dynamic_cast<LegacyAb&>(model.current());
  EXPECT_EQ(legacy.peers.value().size(), 3u);
  EXPECT_TRUE(legacy.isFull());
  EXPECT_EQ(run(model.addIdToCurrent("9", "", "", {}, "")), QString("exceed_max_devices"));
  ASSERT_EQ(pushes().size(), 1u) << "the unchanged book is still pushed";
  EXPECT_EQ(pushed(0).value("peers").toArray().size(), 3);
  // Colours are written for every tag, as a JSON text.
  EXPECT_TRUE(pushed(0).value("tag_colors").isString());
  EXPECT_TRUE(QJsonDocument::fromJson(pushed(0).value("tag_colors").toString().toUtf8()).object().contains("t"));

  // A text limit keeps the previous one.
  api.licensedDevices = "many";
  pull(ForcePullAb::kCurrent);
  EXPECT_EQ(legacy.limit(), 3);
}

TEST_F(LegacyAbTest, NullAndEmptyReplies) {
  api.legacyBook = {{"peers", QJsonArray{peerJson("1")}}};
  pull();
  EXPECT_EQ(model.currentAbPeers().size(), 1u);
  api.legacyNull = true;
  pull(ForcePullAb::kCurrent);
  EXPECT_TRUE(model.currentAbPeers().empty());
  EXPECT_FALSE(model.current().initialized);
  api.legacyNull = false;
  api.legacyBook = {{"peers", QJsonArray{peerJson("1")}}};
  api.forced["/api/ab"] = {"200 OK", ""};
  pull(ForcePullAb::kCurrent);
  EXPECT_TRUE(model.currentAbPeers().empty()) << "an empty body changes nothing";
  EXPECT_FALSE(model.current().initialized);
}

// A book whose peer does not read: the read fails and changes nothing, so the next push does not
// take that peer off the server.
TEST_F(LegacyAbTest, ABookWithAPeerThatDoesNotReadIsNotTaken) {
  api.legacyBook = {{"peers", QJsonArray{peerJson("1"), peerJson("2")}}};
  pull();
  api.legacyBook = {{"peers", QJsonArray{peerJson("1"), QJsonObject{{"id", "2"}, {"same_server", "yes"}}}}};
  pull(ForcePullAb::kCurrent);
  EXPECT_FALSE(model.current().initialized);
  EXPECT_TRUE(model.current().pullError.value().contains("malformed")) << model.current().pullError.value().toStdString();
  EXPECT_EQ(model.currentAbPeers().size(), 2u);
  EXPECT_TRUE(run(model.changeAlias("1", "x")));
  EXPECT_EQ(api.legacyBook.value("peers").toArray().size(), 2);
}

TEST_F(LegacyAbTest, PushesGoOutOneAtATimeInEditOrder) {
  api.legacyBook = {{"peers", QJsonArray{peerJson("1")}}};
  pull();
  api.requests.clear();
  QCoro::Task<bool> first = model.changeAlias("1", "A");
  QCoro::Task<bool> second = model.changeAlias("1", "B");
  EXPECT_TRUE(run(std::move(first)));
  EXPECT_TRUE(run(std::move(second)));
  ASSERT_EQ(pushes().size(), 2u);
  EXPECT_EQ(pushed(0).value("peers").toArray().at(0).toObject().value("alias"), "A");
  EXPECT_EQ(pushed(1).value("peers").toArray().at(0).toObject().value("alias"), "B");
  EXPECT_EQ(api.legacyBook.value("peers").toArray().at(0).toObject().value("alias"), "B");
  // The legacy book keeps no notes: nothing is sent.
  api.requests.clear();
  EXPECT_FALSE(run(model.changeNote("1", "n")));
  EXPECT_TRUE(pushes().empty());
}

// An edit made while the book is being read: the answer on its way is older than the edit, so
// it must neither undo the edit on screen nor, through the next push, on the server.
TEST_F(LegacyAbTest, AnEditMadeWhileTheBookIsReadStays) {
  api.legacyBook = {{"peers", QJsonArray{peerJson("1"), peerJson("2")}}};
  pull();
  holdTheNextBookRead();
  QCoro::Task<> reading = model.pullAb(ForcePullAb::kCurrent);
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  EXPECT_TRUE(run(model.deletePeers({"1"})));
  api.server.releaseHeld();
  run(std::move(reading));
  settleBooks(model);
  const auto ids = [](const std::vector<Peer>& peers) {
    QStringList out;
    for (const Peer& p : peers) out.append(p.id);
    return out;
  };
  EXPECT_EQ(ids(model.currentAbPeers()), QStringList({"2"}));
  EXPECT_TRUE(model.current().initialized);

  EXPECT_TRUE(run(model.changeAlias("2", "x")));
  QStringList onServer;
  for (const QJsonValue& p : api.legacyBook.value("peers").toArray()) onServer.append(p.toObject().value("id").toString());
  EXPECT_EQ(onServer, QStringList({"2"}));
}

// Two quick edits, then a sign-out and another account's sign-in while the first push is still
// unanswered: the second push, waiting its turn with the old account's book, is not sent with the
// next account's token.
TEST_F(LegacyAbTest, APushWaitingPastASignOutIsNotSent) {
  api.legacyBook = {{"peers", QJsonArray{peerJson("1")}}};
  pull();
  api.requests.clear();
  bool held = false;
  api.server.hold = [&](const QByteArray& head) {
    if (held || !head.startsWith("POST /api/ab ")) return false;
    return held = true;
  };
  QCoro::Task<bool> first = model.changeAlias("1", "A");
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  QCoro::Task<bool> second = model.changeAlias("1", "B");
  signInAsBob();
  api.server.releaseHeld();
  run(std::move(first));
  EXPECT_FALSE(run(std::move(second)));
  EXPECT_EQ(pushes().size(), 1u);
}

// The book shown at start comes from the cache: peers added on another device since are on the
// server only. The book is pushed whole, so an edit of the cached book would take them off the
// server; it is made on the server's book instead, read first, and refused when that read fails.
class CachedLegacyAbTest : public LegacyAbTest {
 protected:
  void SetUp() override {
    LegacyAbTest::SetUp();
    const QJsonObject document{
        {"access_token", "test-token"},
        {"ab_entries", QJsonArray{QJsonObject{{"guid", ""}, {"name", kLegacyBookName},
                                              {"peers", QJsonArray{peerJson("1")}}}}}};
    fake::scriptReplies("wire_main_load_ab", {fake::ok({compact(document).toStdString()})});
    fake::scriptSyncFor("wire_get_local_ui_option", {"current-ab-name"}, syncText(kLegacyBookName.toStdString()));
    run(model.loadCache());
    ASSERT_EQ(model.currentBookName.value(), kLegacyBookName);
    ASSERT_EQ(model.currentAbPeers().size(), 1u);
    api.legacyBook = {{"peers", QJsonArray{peerJson("1"), peerJson("2")}}};
  }
  // The server's peers as "id:alias".
  QStringList onServer() const {
    QStringList out;
    for (const QJsonValue& p : api.legacyBook.value("peers").toArray()) {
      out.append(p.toObject().value("id").toString() + ":" + p.toObject().value("alias").toString());
    }
    return out;
  }
};

TEST_F(CachedLegacyAbTest, AnEditIsRefusedWhileTheServerCannotGiveTheBook) {
  api.forced["/api/ab"] = {"500 Internal Server Error", ""};
  EXPECT_FALSE(run(model.changeAlias("1", "A")));
  EXPECT_TRUE(pushes().empty());
  EXPECT_TRUE(model.currentAbPushError().startsWith("push_ab_failed_tip")) << model.currentAbPushError().toStdString();
  EXPECT_TRUE(model.currentAbPushError().contains("HTTP 500")) << model.currentAbPushError().toStdString();
  EXPECT_EQ(model.currentAbPeers().front().alias, "") << "the edit is not made on the cached book";

  api.forced.clear();
  EXPECT_TRUE(run(model.changeAlias("1", "A")));
  ASSERT_EQ(pushes().size(), 1u);
  EXPECT_EQ(onServer(), QStringList({"1:A", "2:"}));
  EXPECT_EQ(model.currentAbPeers().size(), 2u);
  EXPECT_TRUE(model.currentAbPushError().isEmpty());
}

TEST_F(CachedLegacyAbTest, AnEditMadeBeforeThePullAnsweredKeepsTheServersPeers) {
  holdTheNextBookRead();
  QCoro::Task<> pulling = model.pullAb(ForcePullAb::kListAndCurrent);
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  EXPECT_TRUE(run(model.deletePeers({"1"})));
  EXPECT_EQ(onServer(), QStringList({"2:"}));
  api.server.releaseHeld();
  run(std::move(pulling));
  settleBooks(model);
  ASSERT_EQ(model.currentAbPeers().size(), 1u);
  EXPECT_EQ(model.currentAbPeers().front().id, "2");
  EXPECT_EQ(onServer(), QStringList({"2:"}));
}

// The read that an edit of the cached book waits for outlives a sign-out and another account's
// sign-in: the first account's edit is not pushed with the next account's token.
TEST_F(CachedLegacyAbTest, AnEditWhoseReadOutlivesASignOutIsNotPushed) {
  holdTheNextBookRead();
  QCoro::Task<bool> renaming = model.changeAlias("1", "A");
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  signInAsBob();
  api.server.releaseHeld();
  EXPECT_FALSE(run(std::move(renaming)));
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(onServer(), QStringList({"1:", "2:"}));
}

TEST_F(LegacyAbTest, PushFailuresAndRenames) {
  api.legacyBook = {{"tags", QJsonArray{"a"}},
                    {"peers", QJsonArray{QJsonObject{{"id", "1"}, {"tags", QJsonArray{"a"}}}}},
                    {"tag_colors", R"({"a":4278190335})"}};
  pull();
  EXPECT_TRUE(run(model.renameTag("a", "b")));
  EXPECT_EQ(model.currentAbTags(), QStringList({"b"}));
  EXPECT_EQ(model.currentAbPeers().front().tags, QStringList({"b"}));
  EXPECT_EQ(model.current().tagColorMap.value().value("b"), 4278190335);

  api.forced["/api/ab"] = {"500 Internal Server Error", ""};
  EXPECT_FALSE(run(model.changeAlias("1", "x")));
  EXPECT_TRUE(model.currentAbPushError().contains("HTTP 500")) << model.currentAbPushError().toStdString();
  api.forced["/api/ab"] = {"200 OK", "null"};
  EXPECT_TRUE(run(model.changeAlias("1", "y")));
  EXPECT_TRUE(model.currentAbPushError().isEmpty());
}

TEST_F(LegacyAbTest, ARecentPeerDeletedFromThePersonalBookGetsTheReaddTipAfterTwoSeconds) {
  api.legacyBook = {{"peers", QJsonArray{peerJson("1"), peerJson("2")}}};
  pull();
  setOption("sync-ab-with-recent-sessions", "Y");
  fake::scriptReplies("wire_main_peer_exists", {fake::ok({true})});
  model.fullSyncPending = false;
  EXPECT_TRUE(run(model.deletePeers({"1", "2"})));
  clock.advance(Millis(1999));
  waitUntil([] { return true; });
  EXPECT_TRUE(fake::callsOf("wire_main_peer_exists").empty());
  clock.advance(Millis(1));
  EXPECT_TRUE(waitUntil([&] { return model.fullSyncPending; }));
  EXPECT_EQ(fake::callsOf("wire_main_peer_exists").size(), 1u) << "stops at the first that exists";
}

// ---- The cache

TEST_F(AbModelTest, TheCacheHoldsThePersonalAndTheCurrentBookOnly) {
  shareBooks(3);
  api.books[api.personalGuid].peers = {peerJson("1")};
  api.books["g-s1"].peers = {peerJson("2")};
  api.books["g-s1"].tags = {{"t", 0xFF0000FF}};
  pull();
  run(model.setCurrentName("s1"));
  const QJsonArray entries = model.serializeCache();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].toObject().value("name"), kPersonalBookName);
  EXPECT_TRUE(entries[0].toObject().value("peers").toArray()[0].toObject().contains("hash"));
  EXPECT_EQ(entries[1].toObject().value("name"), "s1");
  EXPECT_FALSE(entries[1].toObject().value("peers").toArray()[0].toObject().contains("hash"));
  EXPECT_EQ(entries[1].toObject().value("tag_colors"), QString(R"({"t":4278190335})"));

  const std::vector<fake::Call> saves = fake::callsOf("wire_main_save_ab");
  ASSERT_FALSE(saves.empty());
  const QJsonObject saved = QJsonDocument::fromJson(QByteArray::fromStdString(saves.back().args.at(0))).object();
  EXPECT_EQ(saved.value("access_token"), "test-token");
}

TEST_F(AbModelTest, TheCacheLoadsOnlyForItsAccount) {
  const QJsonObject document{
      {"access_token", "test-token"},
      {"ab_entries", QJsonArray{QJsonObject{{"guid", "g"}, {"name", kPersonalBookName}, {"tags", QJsonArray{"t"}},
                                            {"peers", QJsonArray{peerJson("1")}}, {"tag_colors", R"({"t":5})"}},
                                QJsonObject{{"name", "no guid"}, {"peers", QJsonArray{}}},
                                QJsonObject{{"guid", ""}, {"name", kLegacyBookName}}}}};
  struct Case {
    const char* token;
    QStringList books;
  };
  const Case cases[] = {{"test-token", {kPersonalBookName, kLegacyBookName}}, {"someone-else", {}}};
  for (const Case& c : cases) {
    AddressBookModel fresh{window};
    fake::scriptReplies("wire_main_load_ab", {fake::ok({compact(document).toStdString()})});
    setToken(c.token);
    run(fresh.loadCache());
    EXPECT_EQ(fresh.addressBookNames(), c.books) << c.token;
    if (c.books.isEmpty()) continue;
    EXPECT_TRUE(fresh.legacyOnly.value());
    EXPECT_NE(dynamic_cast<LegacyAb*>(fresh.book(kLegacyBookName).get()), nullptr);
    EXPECT_EQ(fresh.book(kPersonalBookName)->tagColorMap.value().value("t"), 5);
    EXPECT_EQ(fresh.book(kPersonalBookName)->peers.value().size(), 1u);
    EXPECT_FALSE(fresh.book(kPersonalBookName)->initialized);
  }
}

// The cache read takes longer than a whole pull: the pulled books stay, the older cache is not
// laid over them.
TEST_F(AbModelTest, ACacheThatArrivesAfterThePullGivesWay) {
  const QJsonObject document{
      {"access_token", "test-token"},
      {"ab_entries", QJsonArray{QJsonObject{{"guid", api.personalGuid}, {"name", kPersonalBookName},
                                            {"peers", QJsonArray{peerJson("1")}}}}}};
  fake::scriptReplies("wire_main_load_ab", {});
  QCoro::Task<> loading = model.loadCache();
  ASSERT_TRUE(waitUntil([] { return !fake::callsOf("wire_main_load_ab").empty(); }));
  api.books[api.personalGuid].peers = {peerJson("2")};
  pull();
  fake::post(fake::callsOf("wire_main_load_ab").front().port, fake::ok({compact(document).toStdString()}));
  run(std::move(loading));
  ASSERT_EQ(model.currentAbPeers().size(), 1u);
  EXPECT_EQ(model.currentAbPeers().front().id, "2");
  EXPECT_TRUE(model.bookListReady);
  EXPECT_TRUE(model.current().initialized);
}

TEST_F(AbModelTest, TheBookTabShowsTheCachedBookBeforeAnyPull) {
  PlatformFfi platform(window, DeviceInfo{});
  AddressBookModel fresh{window};
  fresh.attach(platform);
  const QJsonObject document{
      {"access_token", "test-token"},
      {"ab_entries", QJsonArray{QJsonObject{{"guid", "g"}, {"name", kPersonalBookName},
                                            {"peers", QJsonArray{peerJson("1"), peerJson("2")}}}}}};
  fake::scriptReplies("wire_main_load_ab", {fake::ok({compact(document).toStdString()})});
  fake::scriptSyncFor("wire_get_local_ui_option", {"current-ab-name"}, syncText(kPersonalBookName.toStdString()));
  setToken("test-token");
  run(fresh.loadCache());
  ASSERT_EQ(fresh.currentAbPeers().size(), 2u);
  EXPECT_TRUE(waitUntil([&] { return fresh.peersModel->peers().size() == 2; }));
  fresh.peersModel.reset();  // its handlers go before the event table
}

TEST_F(AbModelTest, AHashUpdateWithoutBooksIsRefusedAndStillSaves) {
  EXPECT_FALSE(run(model.changePersonalHashPassword("1", "h")));
  EXPECT_EQ(fake::callsOf("wire_main_save_ab").size(), 1u);
}

// ---- Recent-session sync

TEST_F(AbModelTest, RecentSessionsMergeOnlyWithTheOptionAndAWritableBook) {
  struct Case {
    const char* option;
    int rule;
    bool asked;
  };
  const Case cases[] = {{"", 2, false}, {"N", 2, false}, {"Y", 1, false}, {"Y", 2, true}, {"Y", 3, true}};
  for (const Case& c : cases) {
    fake::reset();
    scriptAccount();
    api.profiles.clear();
    api.requests.clear();
    shareBooks(1, c.rule);
    api.books["g-s0"].peers = {QJsonObject{{"id", "1"}, {"hostname", "old"}}};
    setOption("sync-ab-with-recent-sessions", c.option);
    fake::scriptReplies("wire_main_load_recent_peers_for_ab",
                        {fake::ok({R"([{"id":"1","hostname":"new","hash":"secret"}])"})});
    AddressBookModel fresh{window};
    UserModel signedIn{window, &fresh, nullptr};
    signedIn.setUserName("alice");
    fresh.setUserModel(&signedIn);
    run(fresh.pullAb(ForcePullAb::kListAndCurrent));
    settleBooks(fresh);
    run(fresh.setCurrentName("s0"));
    fresh.tickCount = 0;
    clock.advance(AddressBookModel::kSyncTick);
    waitUntil([&] { return !c.asked || !api.requestsTo("/api/ab/peer/update/g-s0").empty(); });
    EXPECT_EQ(!fake::callsOf("wire_main_load_recent_peers_for_ab").empty(), c.asked) << c.option << c.rule;
    if (!c.asked) continue;
    const QJsonObject sent = api.requestsTo("/api/ab/peer/update/g-s0").front().json().toObject();
    EXPECT_EQ(sent, (QJsonObject{{"id", "1"}, {"hostname", "new"}})) << "a shared book takes no hash";
  }
}

// A peer deleted while the merge of recent sessions is updating it on the server: the merge
// keeps its news in the book as it is then, so the deleted peer does not come back.
TEST_F(AbModelTest, APeerDeletedWhileRecentSessionsMergeStaysDeleted) {
  api.books[api.personalGuid].peers = {QJsonObject{{"id", "1"}, {"hostname", "old"}}, QJsonObject{{"id", "2"}}};
  pull();
  setOption("sync-ab-with-recent-sessions", "Y");
  fake::scriptReplies("wire_main_load_recent_peers_for_ab",
                      {fake::ok({R"([{"id":"1","hostname":"new"},{"id":"2","hostname":"two"}])"})});
  bool held = false;
  api.server.hold = [&](const QByteArray& head) {
    if (held || !head.contains("/api/ab/peer/update/")) return false;
    return held = true;
  };
  model.tickCount = 0;
  clock.advance(AddressBookModel::kSyncTick);
  ASSERT_TRUE(waitUntil([&] { return api.server.heldCount() == 1; }));
  EXPECT_TRUE(run(model.deletePeers({"1"})));
  api.server.releaseHeld();
  EXPECT_TRUE(waitUntil([&] { return !model.syncRunning; }));
  ASSERT_EQ(model.currentAbPeers().size(), 1u);
  EXPECT_EQ(model.currentAbPeers().front().id, "2");
  EXPECT_EQ(model.currentAbPeers().front().hostname, "two") << "the other peer's news is kept";
}

}  // namespace
}  // namespace vantor::ui
