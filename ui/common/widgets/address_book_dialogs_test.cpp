// test-label: ui
// The address-book dialogs offscreen on the stand-in core and a loopback account server: where
// peers may be added and what is sent for them (no stored password or hash), the tag chips and
// the list they submit, the note as typed, the shared password (masked, Remove only when there is
// one, OK only with text, never logged), "Exist in" from a book card's menu, the selection bar's
// hooks, and the widget walker over every dialog.
#include "ui/common/widgets/address_book_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_ab_fixture.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/address_book.h"
#include "ui/common/peer_tab_page.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/peer_tab_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using fake::syncText;

// Sets up three books on the loopback server and an overlay widget that the window's dialog
// manager uses. Dialogs and toasts become children of that overlay, so the helpers find them by
// object name or by type. A test still has to call `pull` before the model knows what SetUp put on
// the server.
class AbDialogsTest : public testkit::AbModelFixture {
 protected:
  // The base runs first, since what follows changes the server data and the window it provides.
  void SetUp() override {
    AbModelFixture::SetUp();
    overlay.resize(900, 700);
    OverlayDialogManager::of(window).setOverlayState(&overlay);
    api.books[api.personalGuid].peers = {peer("111111111", {"A"}), peer("222222222", {}, "a note")};
    // B stands before A here, and the tag test expects the chips in this same order, not sorted.
    api.books[api.personalGuid].tags = {{"B", 0xFF00AA00}, {"A", 0xFFAA0000}};
    // `rule` decides whether a book can be written to: in the target cases below, books with 2 or
    // 3 are offered for adding and a book with 1 is not.
    api.profiles.push_back({{"guid", "g-team"}, {"name", "team"}, {"owner", "bob"}, {"rule", 2}});
    api.profiles.push_back({{"guid", "g-ro"}, {"name", "ro"}, {"owner", "bob"}, {"rule", 1}});
    api.books["g-team"] = {};
    // This peer has a stored password in "team" while 444444444 has none, which gives the password
    // tests both forms of the dialog. The personal book's record of the same peer carries no
    // password.
    QJsonObject withPassword = peer("111111111", {"T"});
    withPassword.insert("password", "pw-stored-1");
    api.books["g-team"].peers = {withPassword, peer("444444444", {})};
    api.books["g-team"].tags = {{"T", 0xFF0000AA}};
    api.books["g-ro"] = {};
    // With this entry 111111111 is in all three books, which the "Exist in" test counts on.
    api.books["g-ro"].peers = {peer("111111111", {})};
  }
  // A test may end with a dialog still open. It is dismissed and the event loop settled here,
  // while the overlay, the window and the model that dialogs refer to still exist.
  void TearDown() override {
    OverlayDialogManager::of(window).dismissAll();
    settle();
  }
  // One peer record as the server would hold it. The `note` key is left out when the note is
  // empty, while `alias` and `hash` are present as empty strings.
  static QJsonObject peer(const QString& id, const QStringList& tags, const QString& note = {}) {
    QJsonObject out{{"id", id}, {"alias", ""}, {"hash", ""}, {"tags", QJsonArray::fromStringList(tags)}};
    if (!note.isEmpty()) out.insert("note", note);
    return out;
  }
  void settle() { fake::settleViews(); }
  // Settles the event loop before looking, so a dialog opened by a coroutine has time to appear.
  // Null means no such dialog is up, so tests use it to prove absence too.
  QWidget* dialog(const char* name) {
    settle();
    return overlay.findChild<QWidget*>(name);
  }
  // Polls, because a dialog may close after the server's reply and not on the click itself. It is
  // also true for a dialog that never opened, so a test should first assert that the dialog was
  // there.
  bool closed(const char* name) {
    return waitUntil([&] { return overlay.findChild<QWidget*>(name) == nullptr; });
  }
  // The toasts on the overlay now: their texts, marked red ones with a leading "!".
  QStringList toasts() {
    QStringList out;
    const QString red = cssColor(MyTheme::of(window).theme().error);
    // Direct children only: labels inside a dialog, such as its title, sit deeper and are not
    // taken for toasts.
    for (QLabel* label : overlay.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (label->isHidden()) continue;
      // A toast counts as red when its style sheet contains the theme's error colour, so a failed
      // add reads "!peer limit reached" and a good one has no mark.
      out.append((label->styleSheet().contains(red) ? "!" : "") + label->text());
    }
    return out;
  }
  // Deletes at once rather than later, so the next `toasts()` cannot see old ones. Without it the
  // "Successful" of one password case would still be there when the refused case after it expects
  // none.
  void clearToasts() {
    for (QLabel* label : overlay.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) delete label;
  }
  // The JSON body of the latest request to `path`, or an empty object when there was none. An
  // empty object passes any check that a key is absent, so check a value such as `id` as well.
  QJsonObject lastBody(const QString& path) {
    const auto sent = api.requestsTo(path);
    return sent.empty() ? QJsonObject() : QJsonDocument::fromJson(sent.back().body).object();
  }
  QString tr(const QString& key) { return translated(window, key); }
  // Returns a copy of the peer as the model holds it now. A missing peer fails the test but does
  // not stop it: the caller goes on with a default `Peer`.
  Peer bookPeer(const QString& id) {
    const std::optional<Peer> found = model.find(id);
    EXPECT_TRUE(found.has_value()) << id.toStdString();
    return found.value_or(Peer{});
  }
  // Callers pass a common beginning to cover several secrets at once: "pw-typed" matches each
  // password typed in the cases, "local-secret" both the password and the hash.
  void expectNoSecretLogged(const QString& secret) {
    for (const QString& line : log.lines) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }

  // As a member of the derived fixture it is destroyed before the members of the base fixture.
  QWidget overlay;
};

// ---------------------------------------------------------------------------------------------
// Adding peers to a book.

TEST_F(AbDialogsTest, AddTargetsPerBooksAndTab) {
  struct Case {
    const char* what;
    bool legacy;
    std::vector<QJsonObject> profiles;
    QString current;
    bool onBookTab;
    bool direct;
    QStringList choices;
    QString selection;
  };
  const QJsonObject team{{"guid", "g-team"}, {"name", "team"}, {"rule", 2}};
  const QJsonObject full{{"guid", "g-full"}, {"name", "full"}, {"rule", 3}};
  const QJsonObject ro{{"guid", "g-ro"}, {"name", "ro"}, {"rule", 1}};
  // SetUp made no "full" book, so the profile used in the cases needs its content here.
  api.books["g-full"].peers = {peer("555555555", {})};
  api.legacyBook = {{"tags", QJsonArray{}}, {"peers", QJsonArray{peer("1", {})}}};
  // Traced for "team" viewed on the book tab: the writable books are personal, team and full; team
  // is the current one and drops out, so the first of the rest, personal, is selected. Off the
  // tab, team stays and is selected. In the last row personal drops out as the current book and
  // "ro" is not writable, so nothing is left, and two books rule out `direct`.
  const Case cases[] = {
      {"only the personal book", false, {}, kPersonalBookName, true, true, {}, kPersonalBookName},
      {"only the legacy book", true, {}, kLegacyBookName, true, true, {}, kLegacyBookName},
      {"viewing a shared book on the book tab", false, {team, full, ro}, "team", true, false,
       {kPersonalBookName, "full"}, kPersonalBookName},
      {"the same off the book tab", false, {team, full, ro}, "team", false, false,
       {kPersonalBookName, "team", "full"}, "team"},
      {"viewing a read-only book", false, {team, ro}, "ro", false, false, {kPersonalBookName, "team"},
       kPersonalBookName},
      {"the personal book and a read-only one", false, {ro}, kPersonalBookName, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    // The server is changed before a new model is made for each case, so no book list or legacy
    // state carries over from the case before.
    api.legacy = c.legacy;
    api.profiles = c.profiles;
    AddressBookModel m{window};
    attach(m);
    pull(m);
    // The current book is chosen after the pull, when the model has read which books there are.
    run(m.setCurrentName(c.current));
    const AddToAbTargets got = addToAbTargets(m, c.onBookTab);
    EXPECT_EQ(got.direct, c.direct) << c.what;
    EXPECT_EQ(got.choices, c.choices) << c.what;
    EXPECT_EQ(got.selection, c.selection) << c.what;
  }
}

TEST_F(AbDialogsTest, AddingSendsPeersWithoutTheirSecretsAndRefusesUnknownNames) {
  pull(model);
  Peer local;
  local.id = "777777777";
  local.alias = "desk";
  local.password = "local-secret-pw";
  local.hash = "local-secret-hash";
  // "team" has the tag T but not A, so this peer shows what happens to a tag the target book
  // lacks.
  local.tags = {"A", "T"};
  // Off the book tab the current personal book stays among the choices; on the tab it would be
  // left out and "team" selected. `run` returns once the dialog is up, not when the peer has been
  // added.
  run(addPeersToAbDialog(window, model, {local}, false));
  QWidget* shown = dialog("abAddPeersTo");
  ASSERT_NE(shown, nullptr);
  auto* books = shown->findChild<QComboBox*>("abAddToBook");
  ASSERT_NE(books, nullptr);
  EXPECT_EQ(books->currentText(), tr(kPersonalBookName)) << "the current book is the selection";
  EXPECT_TRUE(testkit::unnamedInteractiveWidgets(shown).isEmpty())
      << testkit::unnamedInteractiveWidgets(shown).join("; ").toStdString();

  // "tea" is the beginning of "team", so this fails if a partial match is ever accepted.
  books->setEditText("tea");
  shown->findChild<QPushButton*>("OK")->click();
  settle();
  EXPECT_TRUE(toasts().contains("!illegal address book name: tea"));
  EXPECT_NE(dialog("abAddPeersTo"), nullptr);

  // Refused by the server: the error in red, the dialog stays for another try.
  const QString path = "/api/ab/peer/add/g-team";
  // The refusal comes with status 200 and an `error` in the body, so success must not be judged by
  // the status alone.
  api.forced[path] = {"200 OK", R"({"error":"peer limit reached"})"};
  books->setEditText("team");
  shown->findChild<QPushButton*>("OK")->click();
  EXPECT_TRUE(waitUntil([&] { return toasts().contains("!peer limit reached"); }));
  EXPECT_NE(dialog("abAddPeersTo"), nullptr);
  // `isVisibleTo` asks about the bar relative to the dialog, so the answer does not depend on the
  // overlay being shown on a screen.
  EXPECT_FALSE(shown->findChild<QProgressBar*>("abAddToBookProgress")->isVisibleTo(shown));

  api.forced.clear();
  // The field still holds "team" from the refused try, so a second click is enough.
  shown->findChild<QPushButton*>("OK")->click();
  EXPECT_TRUE(closed("abAddPeersTo"));
  EXPECT_TRUE(toasts().contains(tr("Successful")));
  // Both tries went to this path, and the last body belongs to the accepted one.
  const QJsonObject body = lastBody(path);
  EXPECT_EQ(body.value("id").toString(), "777777777");
  EXPECT_EQ(body.value("alias").toString(), "desk");
  EXPECT_FALSE(body.contains("password"));
  EXPECT_FALSE(body.contains("hash"));
  EXPECT_EQ(body.value("tags").toArray(), QJsonArray{"T"}) << "tags the book lacks are dropped";
  // Waits, because the model learns of the new peer by reading the book again, which may end after
  // the dialog has closed.
  EXPECT_TRUE(waitUntil([&] { return model.book("team")->find("777777777") != nullptr; }));
  expectNoSecretLogged("local-secret");
}

TEST_F(AbDialogsTest, WithOnlyThePersonalBookPeersGoStraightIn) {
  // Without shared profiles the personal book is the only one, which makes the add direct even on
  // the book tab.
  api.profiles.clear();
  pull(model);
  Peer local;
  local.id = "888888888";
  local.hash = "h-secret";
  // For a direct add the task completes after the peers were sent, so the request can be read
  // without waiting.
  run(addPeersToAbDialog(window, model, {local}, true));
  EXPECT_EQ(dialog("abAddPeersTo"), nullptr);
  const QJsonObject body = lastBody("/api/ab/peer/add/" + api.personalGuid);
  EXPECT_EQ(body.value("id").toString(), "888888888");
  EXPECT_FALSE(body.contains("hash"));
  EXPECT_TRUE(toasts().contains(tr("Successful")));
}

TEST_F(AbDialogsTest, NoBookLeftShowsNothing) {
  // Personal is the current book and is left out on the book tab, and "ro" cannot be written to,
  // so there is no target.
  api.profiles = {{{"guid", "g-ro"}, {"name", "ro"}, {"rule", 1}}};
  pull(model);
  Peer local;
  local.id = "888888888";
  run(addPeersToAbDialog(window, model, {local}, true));
  EXPECT_EQ(dialog("abAddPeersTo"), nullptr);
  EXPECT_TRUE(toasts().isEmpty());
  EXPECT_TRUE(api.requestsTo("/api/ab/peer/add/" + api.personalGuid).empty());
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "no address book to add peers to, should not happen"),
            log.lines.end());
}

// ---------------------------------------------------------------------------------------------
// Tags.

TEST_F(AbDialogsTest, TagChipsToggleACopyOfTheChosenList) {
  pull(model);
  struct Case {
    const char* what;
    QStringList taps;
    bool ok;
    // Compared only after OK; on Cancel the callback must not run at all.
    QStringList submitted;
  };
  // Each case starts from A, Gone. Tapping A leaves Gone, and tapping it again appends it, giving
  // Gone, A. Order is part of the result, and Gone survives though the book has no such tag.
  const Case cases[] = {
      {"unchanged", {}, true, {"A", "Gone"}},
      {"a chosen tag off", {"A"}, true, {"Gone"}},
      {"tapped twice it is chosen again, at the end", {"A", "A"}, true, {"Gone", "A"}},
      {"another tag on", {"B"}, true, {"A", "Gone", "B"}},
      {"cancelled", {"B"}, false, {}},
  };
  for (const Case& c : cases) {
    std::optional<QStringList> got;
    std::optional<bool> answer;
    // The lambda captures nothing and takes pointers as parameters: a coroutine keeps its
    // parameters in its own frame, but captures live in the lambda object, which is gone after
    // this statement while the dialog is still open.
    QCoro::Task<> opening = [](WindowContext* w, AddressBookModel* m, std::optional<QStringList>* got,
                               std::optional<bool>* answer) -> QCoro::Task<> {
      // The callback uses its capture before any suspension, and a QCoro task starts at once, so
      // the list is stored by the time the call returns.
      QCoro::Task<bool> editing =
          editAbTagDialog(*w, *m, {"A", "Gone"}, [got](QStringList tags) -> QCoro::Task<> {
            *got = tags;
            co_return;
          });
      *answer = co_await editing;
    }(&window, &model, &got, &answer);
    QWidget* shown = dialog("abEditTag");
    ASSERT_NE(shown, nullptr) << c.what;
    // Looks the chips up anew on each call and skips those not shown, so it reports the present
    // state. A trailing "*" marks a checked chip.
    auto chips = [&] {
      QStringList tags;
      for (QToolButton* chip : shown->findChildren<QToolButton*>("abTag")) {
        if (chip->isVisibleTo(shown)) tags.append(chip->property("tag").toString() + (chip->isChecked() ? "*" : ""));
      }
      return tags;
    };
    EXPECT_EQ(chips(), (QStringList{"B", "A*"})) << "the book's tags only; a tag it lost has no chip";
    for (const QString& tag : c.taps) {
      for (QToolButton* chip : shown->findChildren<QToolButton*>("abTag")) {
        if (chip->isVisibleTo(shown) && chip->property("tag").toString() == tag) {
          chip->click();
          // Stops right after the click, so no chip pointer from this list is used once the dialog
          // has reacted.
          break;
        }
      }
      settle();
    }
    shown->findChild<QPushButton*>(c.ok ? "OK" : "Cancel")->click();
    EXPECT_TRUE(closed("abEditTag")) << c.what;
    EXPECT_TRUE(waitUntil([&] { return answer.has_value(); })) << c.what;
    // A missing answer is replaced by the wrong one, so it fails here too instead of passing as a
    // default.
    EXPECT_EQ(answer.value_or(!c.ok), c.ok) << c.what;
    EXPECT_EQ(got.has_value(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(got.value_or(QStringList{}), c.submitted) << c.what;
    }
  }
}

TEST_F(AbDialogsTest, TheCardsEditTagSendsTheTagsOfThatPeer) {
  pull(model);
  Peer card = bookPeer("111111111");
  PeerMenuItem row;
  row.action = PeerAction::editTag;
  row.label = tr("Edit Tag");
  // The returned function picks the dialog by the row's `action`; the peer passed along supplies
  // the id and the tags chosen at first.
  abCardDialogActions(window, model)(row, card);
  QWidget* shown = dialog("abEditTag");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(testkit::unnamedInteractiveWidgets(shown).isEmpty());
  for (QToolButton* chip : shown->findChildren<QToolButton*>("abTag")) {
    if (chip->property("tag").toString() == "B") chip->click();
  }
  settle();
  shown = dialog("abEditTag");
  shown->findChild<QPushButton*>("OK")->click();
  EXPECT_TRUE(closed("abEditTag"));
  const QJsonObject body = lastBody("/api/ab/peer/update/" + api.personalGuid);
  EXPECT_EQ(body.value("id").toString(), "111111111");
  // B is appended to the peer's own A, so the order is that of choosing, although the book lists B
  // first.
  EXPECT_EQ(body.value("tags").toArray(), (QJsonArray{"A", "B"}));
  EXPECT_TRUE(waitUntil([&] { return model.getPeerTags("111111111") == QStringList({"A", "B"}); }));
}

// ---------------------------------------------------------------------------------------------
// The note.

TEST_F(AbDialogsTest, TheNoteIsSentAsTyped) {
  pull(model);
  const QString path = "/api/ab/peer/update/" + api.personalGuid;
  struct Case {
    const char* what;
    QString id;
    QString start;        // what the field holds at opening
    std::optional<QString> typed;  // none: left as it was
    bool ok;
    bool refused;
    std::optional<QString> sent;  // none: nothing reaches the server
  };
  const QString tooLong(301, 'x');
  // The cases run on one server and build on each other: "spaces kept" saves the text that
  // "emptied" finds in the field, and the 300 characters saved by the cut case are what the last
  // two open with. Adding or moving a case means adjusting the `start` values after it.
  const Case cases[] = {
      {"unchanged", "222222222", "a note", std::nullopt, true, false, "a note"},
      {"spaces kept", "222222222", "a note", "  two\nlines ", true, false, "  two\nlines "},
      {"emptied", "222222222", "  two\nlines ", "", true, false, ""},
      {"cut at 300", "111111111", "", tooLong, true, false, QString(300, 'x')},
      {"cancelled", "111111111", QString(300, 'x'), "never", false, false, std::nullopt},
      {"refused by the server still closes", "111111111", QString(300, 'x'), "late", true, true, "late"},
  };
  for (const Case& c : cases) {
    // Requests pile up over the cases, so each case is judged by the increase.
    const size_t before = api.requestsTo(path).size();
    if (c.refused) api.forced[path] = {"500 Internal Server Error", "boom"};
    editAbPeerNoteDialog(window, model, c.id);
    QWidget* shown = dialog("abEditNote");
    ASSERT_NE(shown, nullptr) << c.what;
    auto* field = shown->findChild<QPlainTextEdit*>("abNoteText");
    EXPECT_EQ(field->toPlainText(), c.start) << c.what;
    EXPECT_TRUE(testkit::unnamedInteractiveWidgets(shown).isEmpty())
        << testkit::unnamedInteractiveWidgets(shown).join("; ").toStdString();
    if (c.typed) field->setPlainText(*c.typed);
    auto* busy = shown->findChild<QProgressBar*>("abNoteProgress");
    EXPECT_FALSE(busy->isVisibleTo(shown));
    shown->findChild<QPushButton*>(c.ok ? "OK" : "Cancel")->click();
    if (c.ok) {
      // Checked straight after the click, before the event loop runs again, so the reply cannot
      // have been handled and the bar must still be running.
      EXPECT_TRUE(busy->isVisibleTo(shown)) << "the bar runs while the server is asked: " << c.what;
    }
    EXPECT_TRUE(closed("abEditNote")) << c.what;
    const auto sent = api.requestsTo(path);
    if (!c.sent) {
      EXPECT_EQ(sent.size(), before) << c.what;
    } else {
      // A refused change counts too: it did reach the server, once, and is not repeated.
      ASSERT_EQ(sent.size(), before + 1) << c.what;
      const QJsonObject body = QJsonDocument::fromJson(sent.back().body).object();
      EXPECT_EQ(body.value("id").toString(), c.id) << c.what;
      EXPECT_EQ(body.value("note").toString(), *c.sent) << c.what;
    }
    api.forced.clear();
    // The next case starts from what the book holds now.
    EXPECT_TRUE(waitUntil([&] { return !model.current().pulling; }));
    settle();
  }
}

// ---------------------------------------------------------------------------------------------
// The shared password.

TEST_F(AbDialogsTest, SharedPasswordDialogPerPeer) {
  pull(model);
  // A shared book's peers are read when it is first shown, so it must be selected before its peers
  // are looked up.
  select("team");
  struct Case {
    const char* what;
    QString id;
    QString title;
    bool remove;  // the Remove button shows
  };
  const Case cases[] = {
      {"a peer with a password", "111111111", "Change Password", true},
      {"a peer without", "444444444", "Set shared password", false},
  };
  for (const Case& c : cases) {
    setSharedAbPasswordDialog(window, model, "team", bookPeer(c.id));
    QWidget* shown = dialog("abSharedPasswordDialog");
    ASSERT_NE(shown, nullptr) << c.what;
    // The title depends on whether the book already keeps a password for this peer.
    EXPECT_EQ(shown->findChild<QLabel*>("dialogTitle")->text(), tr(c.title)) << c.what;
    EXPECT_EQ(shown->findChild<QPushButton*>("Remove") != nullptr, c.remove) << c.what;
    auto* field = shown->findChild<QLineEdit*>("abSharedPasswordText");
    EXPECT_EQ(field->text(), "") << "the field starts empty, the stored password is not shown";
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(shown->findChild<QWidget*>("abSharedPasswordWarning")->isVisibleTo(shown)) << "a shared book";
    EXPECT_TRUE(testkit::unnamedInteractiveWidgets(shown).isEmpty())
        << testkit::unnamedInteractiveWidgets(shown).join("; ").toStdString();
    OverlayDialogManager::of(window).dismissAll();
    EXPECT_TRUE(closed("abSharedPasswordDialog"));
  }
}

TEST_F(AbDialogsTest, SharedPasswordChangesReachTheServer) {
  pull(model);
  select("team");
  const QString path = "/api/ab/peer/update/g-team";
  enum class Press { ok, enter, remove, cancel };
  struct Case {
    const char* what;
    QString id;
    QString typed;
    Press press;
    bool refused;
    std::optional<QString> sent;  // none: nothing sent, the dialog stays unless cancelled
    bool successToast;
  };
  // Each case acts on what the earlier ones saved. "pw-typed-1" is stored for 444444444, and the
  // refused "pw-typed-2" must leave it in place, which is checked after the loop. Removing is a
  // change as well: it sends an empty password, unlike the empty field, which sends nothing.
  const Case cases[] = {
      {"empty: OK is off", "444444444", "", Press::ok, false, std::nullopt, false},
      {"empty: Enter does nothing", "444444444", "", Press::enter, false, std::nullopt, false},
      {"cancelled", "444444444", "pw-typed-0", Press::cancel, false, std::nullopt, false},
      {"set with Enter", "444444444", "pw-typed-1", Press::enter, false, "pw-typed-1", true},
      {"refused closes without a word", "444444444", "pw-typed-2", Press::ok, true, "pw-typed-2", false},
      {"removed", "111111111", "", Press::remove, false, "", true},
  };
  for (const Case& c : cases) {
    const size_t before = api.requestsTo(path).size();
    if (c.refused) api.forced[path] = {"500 Internal Server Error", "boom"};
    setSharedAbPasswordDialog(window, model, "team", bookPeer(c.id));
    QWidget* shown = dialog("abSharedPasswordDialog");
    ASSERT_NE(shown, nullptr) << c.what;
    auto* field = shown->findChild<QLineEdit*>("abSharedPasswordText");
    field->setText(c.typed);
    QPushButton* ok = shown->findChild<QPushButton*>("OK");
    // OK follows the text at once, with no need to settle first.
    EXPECT_EQ(ok->isEnabled(), !c.typed.isEmpty()) << c.what;
    auto* busy = shown->findChild<QProgressBar*>("abSharedPasswordProgress");
    switch (c.press) {
      case Press::ok: ok->click(); break;
      case Press::cancel: shown->findChild<QPushButton*>("Cancel")->click(); break;
      case Press::remove: shown->findChild<QPushButton*>("Remove")->click(); break;
      case Press::enter: {
        // The key goes to the dialog itself and not to the field or a button, so this tests the
        // dialog's own Enter handling. `sendEvent` delivers at once and does not take ownership,
        // so events on the stack are right.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(shown, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(shown, &release);
        break;
      }
    }
    if (c.sent) {
      EXPECT_TRUE(busy->isVisibleTo(shown)) << "the bar runs while the server is asked: " << c.what;
    }
    // Gives a request that should not have been sent the time to show up before the count is
    // taken.
    settle();
    if (c.sent || c.press == Press::cancel) {
      EXPECT_TRUE(closed("abSharedPasswordDialog")) << c.what;
    } else {
      // With nothing sent the dialog must still be up. It is then dismissed by hand, so that the
      // next case does not find this one.
      EXPECT_NE(dialog("abSharedPasswordDialog"), nullptr) << c.what;
      OverlayDialogManager::of(window).dismissAll();
      EXPECT_TRUE(closed("abSharedPasswordDialog"));
    }
    const auto sent = api.requestsTo(path);
    if (!c.sent) {
      EXPECT_EQ(sent.size(), before) << c.what;
    } else {
      ASSERT_EQ(sent.size(), before + 1) << c.what;
      const QJsonObject body = QJsonDocument::fromJson(sent.back().body).object();
      // Compares the whole object, so a change that also sent the note, the tags or other fields
      // would fail.
      EXPECT_EQ(body, (QJsonObject{{"id", c.id}, {"password", *c.sent}})) << c.what;
    }
    EXPECT_EQ(toasts().contains(tr("Successful")), c.successToast) << c.what;
    api.forced.clear();
    // Waits for the book to be read again, because the next case takes its peer from the model.
    EXPECT_TRUE(waitUntil([&] { return !model.current().pulling; }));
    clearToasts();
  }
  EXPECT_TRUE(waitUntil([&] { return bookPeer("444444444").password == "pw-typed-1"; }));
  EXPECT_TRUE(bookPeer("111111111").password.isEmpty());
  expectNoSecretLogged("pw-typed");
  expectNoSecretLogged("pw-stored");
}

TEST_F(AbDialogsTest, ThePersonalBookShowsNoSharingWarning) {
  pull(model);
  setSharedAbPasswordDialog(window, model, kPersonalBookName, bookPeer("111111111"));
  QWidget* shown = dialog("abSharedPasswordDialog");
  ASSERT_NE(shown, nullptr);
  // The warning is not created at all for this book, rather than created and hidden as a
  // visibility check would allow.
  EXPECT_EQ(shown->findChild<QWidget*>("abSharedPasswordWarning"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The book card's own rows and the selection bar.

TEST_F(AbDialogsTest, ExistInFromTheCardMenuListsEveryBookHoldingThePeer) {
  pull(model);
  // A shared book's peers are read when it is first shown.
  select("ro");
  // Going back to the personal book last makes the card under test one of that book.
  select("team");
  select(kPersonalBookName);
  PeerTabModel tabs(window);
  PeerCardHooks base;
  // The card hooks are built on these base ones, so the sign-in state comes from here.
  base.loggedIn = [] { return true; };
  const PeerCardHooks hooks = addressBookCardHooks(window, model, tabs, base);
  const Peer card = bookPeer("111111111");
  const std::vector<PeerMenuItem> items = hooks.menu(card);
  auto existIn = std::find_if(items.begin(), items.end(), [](const PeerMenuItem& i) { return i.action == PeerAction::existIn; });
  ASSERT_NE(existIn, items.end());
  auto actions = std::make_shared<PeerCardActions>(window, PeerTabIndex::ab, card, hooks);
  run(actions->run(*existIn));
  QWidget* shown = dialog("abExistIn");
  ASSERT_NE(shown, nullptr);
  // The names follow the model's list of books, not the order in which they were selected above.
  EXPECT_EQ(shown->findChild<QLabel*>("abExistInText")->text(), kPersonalBookName + ", team, ro");
  EXPECT_TRUE(testkit::unnamedInteractiveWidgets(shown).isEmpty());
  shown->findChild<QPushButton*>("OK")->click();
  EXPECT_TRUE(closed("abExistIn"));

  // The other rows open their dialogs from the same menu.
  for (PeerAction action : {PeerAction::editNote, PeerAction::editTag}) {
    auto row = std::find_if(items.begin(), items.end(), [&](const PeerMenuItem& i) { return i.action == action; });
    ASSERT_NE(row, items.end());
    run(actions->run(*row));
    EXPECT_NE(dialog(action == PeerAction::editNote ? "abEditNote" : "abEditTag"), nullptr);
    // Dismissed before the next row runs, so that each dialog is found on its own.
    OverlayDialogManager::of(window).dismissAll();
    settle();
  }
}

TEST_F(AbDialogsTest, TheSelectionBarsHooks) {
  pull(model);
  PeerTabModel tabs(window);
  bool signedIn = true;
  PeerTabPageHooks hooks;
  // Set before the fill, which leaves alone what the caller provided. It captures by reference, so
  // each later change of `signedIn` is seen by the hooks.
  hooks.cards.loggedIn = [&] { return signedIn; };
  fillAddressBookDialogHooks(window, model, tabs, hooks);
  // Calling an empty `std::function` throws, so the test stops here if one was not filled.
  ASSERT_TRUE(hooks.canAddToAb && hooks.canEditTags && hooks.editTags && hooks.cards.addToAb);

  struct Case {
    bool signedIn;
    PeerTabIndex tab;
    QString book;
    bool canAdd, canTag;
  };
  // Adding needs a signed-in user and some target. Editing tags also needs the book tab and a book
  // that can be written to: "ro" as the current book rules out tags, yet peers can still be added
  // to personal or team.
  const Case cases[] = {
      {true, PeerTabIndex::ab, kPersonalBookName, true, true},
      {true, PeerTabIndex::recent, kPersonalBookName, true, false},
      {false, PeerTabIndex::ab, kPersonalBookName, false, false},
      {true, PeerTabIndex::ab, "ro", true, false},
  };
  for (const Case& c : cases) {
    signedIn = c.signedIn;
    tabs.setCurrentTab(int(c.tab));
    if (model.currentBookName.value() != c.book) run(model.setCurrentName(c.book));
    EXPECT_EQ(hooks.canAddToAb(), c.canAdd) << int(c.tab) << c.book.toStdString();
    EXPECT_EQ(hooks.canEditTags(), c.canTag) << int(c.tab) << c.book.toStdString();
  }

  // The last case left "ro" as the current book, where tags cannot be edited.
  signedIn = true;
  tabs.setCurrentTab(int(PeerTabIndex::ab));
  run(model.setCurrentName(kPersonalBookName));
  std::optional<bool> answer;
  // Pointers as parameters again, since the coroutine outlives the lambda object. Inside it,
  // `dialog` is the task and hides the fixture's method of that name.
  QCoro::Task<> editing = [](PeerTabPageHooks* h, std::optional<bool>* answer) -> QCoro::Task<> {
    QCoro::Task<bool> dialog = h->editTags({"111111111", "222222222"});
    *answer = co_await dialog;
  }(&hooks, &answer);
  QWidget* shown = dialog("abEditTag");
  ASSERT_NE(shown, nullptr);
  for (QToolButton* chip : shown->findChildren<QToolButton*>("abTag")) {
    EXPECT_FALSE(chip->isChecked()) << "nothing chosen at first";
    if (chip->property("tag").toString() == "B") chip->click();
  }
  settle();
  dialog("abEditTag")->findChild<QPushButton*>("OK")->click();
  EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer.value_or(false));
  const auto sent = api.requestsTo("/api/ab/peer/update/" + api.personalGuid);
  // One update goes out per selected peer.
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // The chosen tags replace the old ones: 111111111 had A and is sent just B.
    EXPECT_EQ(QJsonDocument::fromJson(sent[i].body).object().value("tags").toArray(), QJsonArray{"B"});
  }
}

}  // namespace
}  // namespace vantor::ui
