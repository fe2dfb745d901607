// test-label: ui
// The address-book tab offscreen on the stand-in core and a loopback account server: the book
// selector's order and search, the permission row, the tag grid's order and toggling, the tag
// panel's menu per book kind (a read-only book hides its edits), the add-tag text, the card menus
// of both kinds, the add-ID submit, what the view shows logged out and while loading, a picture of
// the view with tags, and the widget walker.
#include "ui/common/address_book.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_ab_fixture.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/peer_match.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/models/peer_tab_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using fake::syncText;

const Translate kSame = [](const QString& key) { return key; };

std::vector<QString> labels(const std::vector<PeerMenuItem>& items) {
  std::vector<QString> out;
  for (const PeerMenuItem& item : items) out.push_back(item.action == PeerAction::divider ? "-" : item.label);
  return out;
}
// The entries after the connection entries and their divider.
std::vector<QString> ownEntries(const std::vector<PeerMenuItem>& items, const Peer& peer) {
  std::vector<QString> all = labels(items);
  return {all.begin() + long(connectionMenuItems(peer, kSame).size()), all.end()};
}

TEST(AddressBookRulesTest, BookSelectorOrderAndSearch) {
  struct Case {
    QStringList names;
    std::vector<BookItem> items;
  };
  const BookItem divider{{}, true};
  const Case cases[] = {
      {{"zeta", kPersonalBookName, "Alpha", "beta"}, {{kPersonalBookName}, divider, {"Alpha"}, {"beta"}, {"zeta"}}},
      {{kPersonalBookName}, {{kPersonalBookName}}},
      {{"b", "A"}, {{"A"}, {"b"}}},
      {{kLegacyBookName}, {{kLegacyBookName}}},
  };
  for (const Case& c : cases) EXPECT_EQ(bookSelectorItems(c.names), c.items) << c.names.join(",").toStdString();
  const std::vector<BookItem> all = bookSelectorItems({kPersonalBookName, "Team", "team two", "Other"});
  EXPECT_EQ(searchBookItems(all, "TEAM"), (std::vector<BookItem>{{"Team"}, {"team two"}}));
  EXPECT_EQ(searchBookItems(all, ""), all);
}

TEST(AddressBookRulesTest, ShareRulesAndThePermissionRow) {
  EXPECT_EQ(shareRuleDesc(1, kSame), "Read-only");
  EXPECT_EQ(shareRuleDesc(2, kSame), "Read/Write");
  EXPECT_EQ(shareRuleDesc(3, kSame), "Full Control");
  EXPECT_EQ(shareRuleDesc(7, kSame), "7");
  struct Case {
    bool legacy, personal;
    int rule;
    QString owner;
    std::vector<PermissionIcon> icons;
  };
  const Case cases[] = {
      {true, true, 0, "bob", {}},
      {false, true, 0, "", {{"personal", "Personal"}}},
      {false, false, 1, "bob", {{"read", "Read-only"}, {"owner", "Owner: bob"}}},
      {false, false, 2, "", {{"write", "Read/Write"}}},
      {false, false, 3, "", {{"full", "Full Control"}}},
      {false, false, 5, "bob", {{"owner", "Owner: bob"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permissionIcons(c.legacy, c.personal, c.rule, c.owner, kSame), c.icons) << c.rule;
  }
}

TEST(AddressBookRulesTest, TagGridOrderToggleAndPanelMenu) {
  EXPECT_EQ(tagGridTags({"b", "B", "a"}, false), (QStringList{kUntagged, "b", "B", "a"}));
  EXPECT_EQ(tagGridTags({"b", "B", "a"}, true), (QStringList{kUntagged, "B", "a", "b"}));
  EXPECT_EQ(tagGridTags({}, true), QStringList{kUntagged});
  EXPECT_EQ(toggledTag({"a", "b"}, "a"), QStringList{"b"});
  EXPECT_EQ(toggledTag({"b"}, "a"), (QStringList{"b", "a"}));

  using E = TagPanelEntry;
  struct Case {
    bool writable, legacy;
    std::vector<E> entries;
  };
  const Case cases[] = {
      {true, false,
       {E::addId, E::addTag, E::unselectAll, E::syncRecent, E::filterIntersection, E::divider, E::webConsole}},
      {false, false, {E::unselectAll, E::filterIntersection}},
      {true, true, {E::addId, E::addTag, E::unselectAll, E::sortTags, E::syncRecent, E::filterIntersection}},
  };
  for (const Case& c : cases) EXPECT_EQ(tagPanelMenu(c.writable, c.legacy), c.entries) << c.writable << c.legacy;

  EXPECT_EQ(storedSwitch(true, false), "Y");
  EXPECT_EQ(storedSwitch(false, true), "N");
  EXPECT_EQ(storedSwitch(false, false), "");
}

TEST(AddressBookRulesTest, AddTagTextSplitsAndRefusesTheUntaggedName) {
  struct Case {
    QString text;
    QStringList names;
    QString refused;
  };
  const Case cases[] = {
      {"a, b;c", {"a", "b", "c"}, ""},
      {" one\ntwo\t three ", {"one", "two", "three"}, ""},
      {"   ", {}, ""},
      {"x Untagged y", {}, "Untagged"},
      {"x Ohne y", {}, "Ohne"},
      {"Ohne Untagged", {}, "Untagged"},
  };
  for (const Case& c : cases) {
    const NewTags got = parseNewTags(c.text, "Ohne");
    EXPECT_EQ(got.names, c.names) << c.text.toStdString();
    EXPECT_EQ(got.refused, c.refused) << c.text.toStdString();
  }
}

TEST(AddressBookRulesTest, CardMenusPerBookKind) {
  Peer peer;
  peer.id = "123456789";
  peer.platform = "Linux";
  Peer hashed = peer;
  hashed.hash = "h";
  Peer shared = peer;
  shared.password = "p";
  struct Case {
    const char* name;
    Peer peer;
    AbCardFacts facts;
    std::vector<QString> own;
  };
  const Case cases[] = {
      {"read-only shared", peer, {false, false, true, true, {"My address book"}, {"s0"}},
       {"-", "Add to address book", "Exist in"}},
      {"personal, no hash, no other book", peer, {true, true, false, true, {}, {"My address book"}},
       {"-", "Rename", "Edit note", "Exist in", "-", "Delete"}},
      {"personal with hash and tags", hashed, {true, true, true, true, {"s1"}, {}},
       {"-", "Rename", "Forget Password", "Edit Tag", "Edit note", "Add to address book", "Exist in", "-", "Delete"}},
      {"shared without password", hashed, {true, false, false, true, {}, {}},
       {"-", "Rename", "Set shared password", "Edit note", "Exist in", "-", "Delete"}},
      {"shared with password", shared, {true, false, false, true, {}, {}},
       {"-", "Rename", "Change Password", "Edit note", "Exist in", "-", "Delete"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ownEntries(abCardMenu(c.peer, c.facts, kSame), c.peer), c.own) << c.name;

  AbCardFacts two{false, false, false, true, {}, {"My address book", "s0"}};
  const std::vector<PeerMenuItem> items = abCardMenu(peer, two, kSame);
  EXPECT_EQ(items.back().action, PeerAction::existIn);
  EXPECT_EQ(items.back().loginMethod, "My address book, s0");

  EXPECT_EQ(labels(groupCardMenu(peer, false, kSame)), labels(connectionMenuItems(peer, kSame)));
  EXPECT_EQ(ownEntries(groupCardMenu(peer, true, kSame), peer), (std::vector<QString>{"-", "Add to address book"}));
}

// ---------------------------------------------------------------------------------------------
// On the model and the loopback server.

class AddressBookViewTest : public testkit::AbModelFixture {
 protected:
  void SetUp() override {
    AbModelFixture::SetUp();
    api.books[api.personalGuid].peers = {peer("111111111", {"A"}), peer("222222222", {}), peer("333333333", {"B"})};
    api.books[api.personalGuid].tags = {{"B", 0xFF00AA00}, {"A", 0xFFAA0000}};
    api.profiles.push_back({{"guid", "g-s0"}, {"name", "s0"}, {"owner", "bob"}, {"rule", 1}});
    api.books["g-s0"] = {};
    api.books["g-s0"].peers = {peer("111111111", {"A"})};
    api.books["g-s0"].tags = {{"A", 0xFFAA0000}};
  }
  void TearDown() override {
    view.reset();
    fake::settle();
  }
  static QJsonObject peer(const QString& id, const QStringList& tags) {
    return {{"id", id}, {"alias", ""}, {"hash", ""}, {"tags", QJsonArray::fromStringList(tags)}};
  }
  void pull() { AbModelFixture::pull(model); }
  void make(QString name = "alice") {
    userName = std::move(name);
    AddressBookView::Hooks hooks;
    hooks.userName = [this] { return userName; };
    hooks.networkError = [] { return QString(); };
    view = std::make_unique<AddressBookView>(window, model, nullptr, hooks);
    view->resize(640, 400);
    view->show();
    settle();
  }
  void settle() { fake::settleViews(); }
  // The overlay the window's dialogs open on.
  std::unique_ptr<QWidget> showOverlay() {
    auto overlay = std::make_unique<QWidget>();
    overlay->resize(900, 700);
    OverlayDialogManager::of(window).setOverlayState(overlay.get());
    return overlay;
  }
  std::vector<QString> chipTags() {
    std::vector<QString> out;
    for (QToolButton* chip : view->findChildren<QToolButton*>("abTag")) out.push_back(chip->property("tag").toString());
    return out;
  }
  QToolButton* chip(const QString& tag) {
    for (QToolButton* each : view->findChildren<QToolButton*>("abTag")) {
      if (each->property("tag").toString() == tag) return each;
    }
    return nullptr;
  }
  QStringList shownIds() {
    const PeerFilter filter = addressBookTagFilter(model);
    QStringList ids;
    for (const Peer& each : model.current().peers.value()) {
      if (filter(each)) ids.append(each.id);
    }
    return ids;
  }

  QString userName;
  std::unique_ptr<AddressBookView> view;
};

TEST_F(AddressBookViewTest, LoggedOutShowsOnlyTheLoginButton) {
  pull();
  make("");
  EXPECT_NE(view->findChild<QPushButton*>("abLogin"), nullptr);
  EXPECT_EQ(view->findChild<QWidget*>("abSidePanel"), nullptr);
  EXPECT_TRUE(chipTags().empty());
}

TEST_F(AddressBookViewTest, TagChipsSelectAndFilterWithAndWithoutIntersection) {
  pull();
  make();
  EXPECT_EQ(chipTags(), (std::vector<QString>{kUntagged, "B", "A"}));
  model.tagSortEnabled.set(true);
  settle();
  EXPECT_EQ(chipTags(), (std::vector<QString>{kUntagged, "A", "B"}));

  chip(kUntagged)->click();
  settle();
  EXPECT_EQ(model.selectedTags(), QStringList{kUntagged});
  EXPECT_TRUE(chip(kUntagged)->isChecked());
  EXPECT_EQ(shownIds(), QStringList{"222222222"});
  chip("A")->click();
  settle();
  EXPECT_EQ(shownIds(), (QStringList{"111111111", "222222222"}));
  model.intersectionFilterEnabled.set(true);
  EXPECT_EQ(shownIds(), (QStringList{"111111111", "222222222"}));
  chip(kUntagged)->click();
  chip("B")->click();
  settle();
  EXPECT_EQ(model.selectedTags(), (QStringList{"A", "B"}));
  EXPECT_TRUE(shownIds().isEmpty());  // nobody holds both
  model.unsetSelectedTags();
  settle();
  EXPECT_EQ(shownIds().size(), 3);
}

TEST_F(AddressBookViewTest, TagsAndBookNamesThatLookLikeMarkupShowAsTheyAre) {
  const QString tag = "<img src=\"x.png\"><b>vip</b>";
  const QString book = "<i>team</i>";
  api.books[api.personalGuid].peers = {peer("111111111", {tag})};
  api.books[api.personalGuid].tags = {{tag, 0xFF00AA00}};
  api.profiles[0]["name"] = book;
  api.profiles[0]["owner"] = "<u>bob</u>";
  pull();
  make();
  ASSERT_NE(chip(tag), nullptr);
  for (const char* markup : {"<img", "<b>", "<i>"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(view.get(), markup).join("\n").toStdString(), "") << markup;
  }
  EXPECT_EQ(testkit::shownText(chip(tag)->toolTip()).toStdString(), tag.toStdString());
  auto* selector = view->findChild<QComboBox*>("abSelector");
  ASSERT_NE(selector, nullptr);
  ASSERT_NE(selector->findText(book), -1);
  for (int i = 0; i < selector->count(); ++i) {
    if (selector->itemText(i).isEmpty()) continue;  // a divider
    const QString tip = selector->itemData(i, Qt::ToolTipRole).toString();
    EXPECT_EQ(testkit::shownText(tip).toStdString(), selector->itemText(i).toStdString());
  }
  select(book);
  settle();
  QWidget* owner = view->findChild<QWidget*>("abPermission_owner");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(testkit::shownText(owner->toolTip()).toStdString(),
            (translated(window, "Owner") + ": <u>bob</u>").toStdString());
}

// The network error is the API server's text: the view shows it as it came.
TEST_F(AddressBookViewTest, TheNetworkErrorShowsAsItIsNotAsMarkup) {
  pull();
  AddressBookView::Hooks hooks;
  hooks.userName = [] { return QString("alice"); };
  hooks.networkError = [] { return QString("<b>Denied</b><img src=\"x.png\">"); };
  view = std::make_unique<AddressBookView>(window, model, nullptr, hooks);
  settle();
  ASSERT_NE(view->findChild<QWidget*>("abNetworkError"), nullptr);
  for (const char* markup : {"<b>", "<img"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(view.get(), markup).join("\n").toStdString(), "") << markup;
  }
}

TEST_F(AddressBookViewTest, AReadOnlyBookHidesItsEdits) {
  pull();
  make();
  using E = TagPanelEntry;
  EXPECT_EQ(view->menuEntries().front(), E::addId);
  EXPECT_EQ(chip("A")->contextMenuPolicy(), Qt::CustomContextMenu);
  std::unique_ptr<QMenu> menu(view->chipMenu("A"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(view->chipMenu(kUntagged), nullptr);
  EXPECT_NE(view->findChild<QWidget*>("abPermission_personal"), nullptr);

  select("s0");
  settle();
  EXPECT_EQ(view->menuEntries(), (std::vector<E>{E::unselectAll, E::filterIntersection}));
  ASSERT_NE(chip("A"), nullptr);
  EXPECT_NE(chip("A")->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(view->chipMenu("A"), nullptr);
  EXPECT_NE(view->findChild<QWidget*>("abPermission_read"), nullptr);
  EXPECT_EQ(view->findChild<QWidget*>("abPermission_read")->toolTip(), translated(window, "Read-only"));
  EXPECT_NE(view->findChild<QWidget*>("abPermission_owner"), nullptr);

  Peer card;
  card.id = "111111111";
  const AbCardFacts facts = abCardFacts(model, card, true, true);
  EXPECT_FALSE(facts.writable);
  EXPECT_EQ(facts.addTargets, QStringList{kPersonalBookName});
  EXPECT_EQ(facts.existIn, (QStringList{kPersonalBookName, "s0"}));
}

TEST_F(AddressBookViewTest, AddIdSubmit) {
  pull();
  const auto adds = [&] { return api.requestsTo("/api/ab/peer/add/" + api.personalGuid).size(); };
  EXPECT_EQ(run(submitAddId(model, {"   ", "", "", "", {}}, kSame)), std::nullopt);
  EXPECT_EQ(run(submitAddId(model, {"111 111 111", "", "", "", {}}, kSame)), std::optional<QString>("ID already exists"));
  EXPECT_EQ(adds(), 0u);
  EXPECT_EQ(run(submitAddId(model, {"444 444 444", " Bob ", "secret", "n", {"A"}}, kSame)), std::nullopt);
  ASSERT_EQ(adds(), 1u);
  const QJsonObject sent = QJsonDocument::fromJson(api.requestsTo("/api/ab/peer/add/" + api.personalGuid)[0].body).object();
  EXPECT_EQ(sent.value("id").toString(), "444444444");
  EXPECT_EQ(sent.value("alias").toString(), "Bob");
  EXPECT_FALSE(sent.contains("password"));  // a personal book keeps no shared password
  EXPECT_EQ(sent.value("note").toString(), "n");
}

TEST_F(AddressBookViewTest, PictureWithTagsAndEveryControlNamed) {
  pull();
  make();
  chip("A")->click();
  settle();
  for (ThemeMode mode : {ThemeMode::kLight, ThemeMode::kDark}) {
    MyTheme::of(window).setAppMode(mode);
    settle();
    const QImage shot = view->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(testkit::saveScreenshot(shot, QString("address_book_%1").arg(mode == ThemeMode::kDark ? "dark" : "light")));
  }
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(view.get()), QStringList{});
}

TEST_F(AddressBookViewTest, TheSidePanelHidesWithItsFlag) {
  pull();
  make();
  EXPECT_NE(view->findChild<QWidget*>("abSidePanel"), nullptr);
  AddressBookView::hideTagsPanel(window).set(true);
  settle();
  EXPECT_EQ(view->findChild<QWidget*>("abSidePanel"), nullptr);
  AddressBookView::hideTagsPanel(window).set(false);
  settle();
  EXPECT_NE(view->findChild<QWidget*>("abSidePanel"), nullptr);
}

}  // namespace
}  // namespace vantor::ui

namespace vantor::ui {
namespace {

TEST_F(AddressBookViewTest, TheBookCardsMenuFollowsTheCurrentBook) {
  pull();
  PeerTabModel tabs(window);
  PeerCardHooks base;
  base.loggedIn = [] { return true; };
  std::vector<PeerAction> forwarded;
  const PeerCardHooks hooks = addressBookCardHooks(window, model, tabs, base,
                                                   [&](const PeerMenuItem& item, const Peer&) { forwarded.push_back(item.action); });
  Peer card;
  card.id = "111111111";
  card.platform = "Linux";
  auto has = [](const std::vector<PeerMenuItem>& items, PeerAction action) {
    return std::any_of(items.begin(), items.end(), [&](const PeerMenuItem& i) { return i.action == action; });
  };
  std::vector<PeerMenuItem> items = hooks.menu(card);
  EXPECT_TRUE(has(items, PeerAction::remove));
  EXPECT_TRUE(has(items, PeerAction::editTag));
  select("s0");
  items = hooks.menu(card);
  EXPECT_FALSE(has(items, PeerAction::remove));
  EXPECT_FALSE(has(items, PeerAction::rename));
  EXPECT_TRUE(has(items, PeerAction::existIn));

  auto actions = std::make_shared<PeerCardActions>(window, PeerTabIndex::ab, card, hooks);
  run(actions->run(items.back()));
  EXPECT_EQ(forwarded, std::vector<PeerAction>{PeerAction::existIn});

  const PeerCardHooks group = groupCardHooks(window, base);
  EXPECT_TRUE(has(group.menu(card), PeerAction::addToAb));
}

}  // namespace
}  // namespace vantor::ui

namespace vantor::ui {
namespace {

TEST_F(AddressBookViewTest, TheAddTagDialogRefusesUntaggedAndAddsTheSplitNames) {
  pull();
  const std::unique_ptr<QWidget> overlay = showOverlay();
  const QString path = "/api/ab/tag/add/" + api.personalGuid;
  auto open = [&] {
    abAddTagDialog(window, model);
    settle();
    return overlay->findChild<QWidget*>("abAddTag");
  };
  auto press = [&](QWidget* dialog, const QString& text) {
    dialog->findChild<QPlainTextEdit*>("abAddTagText")->setPlainText(text);
    dialog->findChild<QPushButton*>("OK")->click();
    settle();
  };
  QWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  press(dialog, "x Untagged");
  EXPECT_NE(overlay->findChild<QWidget*>("abAddTag"), nullptr) << "stays open with the text";
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>("abAddTagText")->toPlainText(), "x Untagged");
  press(dialog, "   ");
  EXPECT_TRUE(waitUntil([&] { return overlay->findChild<QWidget*>("abAddTag") == nullptr; }));
  EXPECT_TRUE(api.requestsTo(path).empty());

  dialog = open();
  ASSERT_NE(dialog, nullptr);
  press(dialog, "n1, n2;n3");
  EXPECT_TRUE(waitUntil([&] { return !api.requestsTo(path).empty(); }));
  EXPECT_TRUE(waitUntil([&] { return model.currentAbTags().contains("n3"); }));
  EXPECT_TRUE(model.currentAbTags().contains("n1"));
  OverlayDialogManager::of(window).dismissAll();
  settle();
}

}  // namespace
}  // namespace vantor::ui

namespace vantor::ui {
namespace {

TEST_F(AddressBookViewTest, TheAddIdDialogPerBookKind) {
  pull();
  const std::unique_ptr<QWidget> overlay = showOverlay();
  abAddIdDialog(window, model);
  settle();
  QWidget* dialog = overlay->findChild<QWidget*>("abAddId");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("abAddIdPassword"), nullptr) << "a personal book has no shared password";
  EXPECT_EQ(dialog->findChildren<QToolButton*>("abAddIdTag").size(), 2);
  dialog->findChild<QLineEdit*>("abAddIdId")->setText("111 111 111");
  dialog->findChild<QPushButton*>("OK")->click();
  EXPECT_TRUE(waitUntil([&] { return dialog->findChild<QLabel*>("abAddIdError")->isVisibleTo(dialog); }));
  EXPECT_EQ(dialog->findChild<QLabel*>("abAddIdError")->text(), translated(window, "ID already exists"));
  // Typed, the ID is grouped as in the connection page's field; the plain ID is added.
  QLineEdit* idField = dialog->findChild<QLineEdit*>("abAddIdId");
  idField->clear();
  for (QChar c : QString("555555555")) {
    QKeyEvent press(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(idField, &press);
  }
  EXPECT_EQ(idField->text(), "555 555 555");
  dialog->findChildren<QToolButton*>("abAddIdTag")[1]->click();
  dialog->findChild<QPushButton*>("OK")->click();
  EXPECT_TRUE(waitUntil([&] { return overlay->findChild<QWidget*>("abAddId") == nullptr; }));
  const auto sent = api.requestsTo("/api/ab/peer/add/" + api.personalGuid);
  ASSERT_EQ(sent.size(), 1u);
  const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
  EXPECT_EQ(body.value("id").toString(), "555555555");
  EXPECT_EQ(body.value("tags").toArray(), QJsonArray{"A"});
  OverlayDialogManager::of(window).dismissAll();
  settle();
}

// A refused add shows the API server's error under the ID field, as the server wrote it.
TEST_F(AddressBookViewTest, TheAddIdDialogShowsTheServersRefusalAsItIs) {
  pull();
  api.forced["/api/ab/peer/add/" + api.personalGuid] = {"200 OK", R"({"error":"<b>Denied</b><img src=\"x.png\">"})"};
  const std::unique_ptr<QWidget> overlay = showOverlay();
  abAddIdDialog(window, model);
  settle();
  QWidget* dialog = overlay->findChild<QWidget*>("abAddId");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QLineEdit*>("abAddIdId")->setText("555 555 555");
  dialog->findChild<QPushButton*>("OK")->click();
  auto* error = dialog->findChild<QLabel*>("abAddIdError");
  EXPECT_TRUE(waitUntil([&] { return error->isVisibleTo(dialog); }));
  EXPECT_EQ(error->text().toStdString(), R"(<b>Denied</b><img src="x.png">)");
  for (const char* markup : {"<b>", "<img"}) {
    EXPECT_EQ(testkit::markupRenderedUnder(dialog, markup).join("\n").toStdString(), "") << markup;
  }
  OverlayDialogManager::of(window).dismissAll();
  settle();
}

}  // namespace
}  // namespace vantor::ui

namespace vantor::ui {
namespace {

TEST_F(AddressBookViewTest, BannersHideWhileLoadingAndClose) {
  pull();
  make();
  model.current().pushError.set("Failed to push");
  model.listPullError.set("Failed to list");
  settle();
  auto visible = [&](const char* name) {
    QWidget* found = nullptr;
    for (QWidget* each : view->findChildren<QWidget*>(name)) {
      if (each->isVisibleTo(view.get())) found = each;
    }
    return found;
  };
  ASSERT_NE(visible("abPushError"), nullptr);
  ASSERT_NE(visible("abPullError"), nullptr);
  model.current().loading.set(true);
  settle();
  EXPECT_EQ(visible("abPushError"), nullptr);
  EXPECT_EQ(visible("abPullError"), nullptr);
  EXPECT_EQ(view->findChild<QProgressBar*>("abProgress"), nullptr) << "the book has cached peers";
  model.current().loading.set(false);
  settle();
  visible("abPullError")->findChild<QToolButton*>()->click();
  settle();
  EXPECT_EQ(visible("abPullError"), nullptr);
  EXPECT_TRUE(model.abPullError().isEmpty());
  visible("abPushError")->findChild<QToolButton*>("errorBannerClose")->click();
  settle();
  EXPECT_EQ(visible("abPushError"), nullptr);
}

}  // namespace
}  // namespace vantor::ui
