// The address-book tab: which books the selector lists and in which order, what the permission
// row shows, how the tag grid orders and toggles its chips, which entries the tag panel's menu and
// an address-book card's menu hold, how the add-tag text splits into names; and the view itself,
// a column over the book model that rebuilds whenever an observed value changes. The rules are
// plain functions so that they can be checked apart from drawing. GUI thread.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "ui/common/account_tab_view.h"
#include "ui/common/peer_card_menu.h"
#include "ui/models/native_model/observable.h"

class QMenu;
class QToolButton;
class QVBoxLayout;

namespace vantor::ui {

class AddressBookModel;
class PeerTabModel;
class PeersView;
class WindowContext;

using Translate = std::function<QString(const QString&)>;

// "Read-only", "Read/Write", "Full Control" for the rules 1 to 3 (translated); the digits of any
// other rule.
QString shareRuleDesc(int rule, const Translate& tr);

// One row of the book selector; a divider row has no name and cannot be chosen.
struct BookItem {
  QString name;
  bool divider = false;
  bool operator==(const BookItem&) const = default;
};
// The personal book first, then the others by their lower-cased names; a divider after the
// personal book when others follow.
std::vector<BookItem> bookSelectorItems(QStringList names);
// The items whose lower-cased name holds the lower-cased search text (dividers go with a search).
std::vector<BookItem> searchBookItems(const std::vector<BookItem>& items, const QString& search);

// An icon of the permission row: its kind ("personal", "read", "write", "full", "owner") and
// tooltip.
struct PermissionIcon {
  QString kind;
  QString tooltip;
  bool operator==(const PermissionIcon&) const = default;
};
std::vector<PermissionIcon> permissionIcons(bool legacy, bool personal, int rule, const QString& owner,
                                            const Translate& tr);

// The chips of the tag grid: "Untagged" first, then the book's tags, sorted by code units when
// `sort` is on (upper case first), else in the book's order.
QStringList tagGridTags(const QStringList& tags, bool sort);
// A chip tap: removes the tag when selected, else adds it at the end.
QStringList toggledTag(QStringList selected, const QString& tag);
// A tag chip as the tag grid draws it: the tag's text ("Untagged" translated), a dot of its
// colour, the colour as background when chosen; checkable, the name in the property "tag". The
// caller connects its tap.
QToolButton* abTagChip(WindowContext& window, const QString& tag, QColor colour, bool selected,
                       QWidget* parent = nullptr);

enum class TagPanelEntry { addId, addTag, unselectAll, sortTags, syncRecent, filterIntersection, divider, webConsole };
std::vector<TagPanelEntry> tagPanelMenu(bool writable, bool legacy);

// The stored text of an on/off option of the peer area: "Y", else "N" for a custom client and
// the empty text otherwise.
QString storedSwitch(bool on, bool customClient);

// The add-tag dialog's text: the names split at runs of whitespace, commas and semicolons; or the
// name that may never be a tag ("Untagged", then its translation) in `refused`.
struct NewTags {
  QStringList names;
  QString refused;
};
NewTags parseNewTags(const QString& text, const QString& translatedUntagged);

// What an address-book card's menu depends on, read when it opens.
struct AbCardFacts {
  bool writable = false;
  bool personal = true;
  bool bookHasTags = false;
  bool loggedIn = false;
  // The writable books other than the current one when the tab is the book tab.
  QStringList addTargets;
  // The books that hold the peer, in the model's order.
  QStringList existIn;
};
// Connection entries, a divider, the book's own edits when writable, "Add to address book" when
// a target remains, "Exist in", and a divider with "Delete" when writable. The "Exist in" entry's
// `loginMethod` carries the joined book names.
std::vector<PeerMenuItem> abCardMenu(const Peer& peer, const AbCardFacts& facts, const Translate& tr);
// The group card: connection entries, then a divider and "Add to address book" when logged in.
std::vector<PeerMenuItem> groupCardMenu(const Peer& peer, bool loggedIn, const Translate& tr);
// The facts of the current book of `model` for a card of `peer`, on the tab `current`.
AbCardFacts abCardFacts(const AddressBookModel& model, const Peer& peer, bool onBookTab, bool loggedIn);

// The card hooks of the book tab's list: `base` plus the book card's menu (read when it opens) and
// its book edits: "Rename" offers the book's alias and stores the new one in the book and as the
// local alias, "Delete" asks, then deletes from the book. The other rows go to `other` (the
// password, tag and note dialogs and "Exist in"; by default the book's dialogs), and
// "Add to address book" opens the add-peers dialog unless `base` has its own. `model` and `tabs`
// must outlive the hooks.
PeerCardHooks addressBookCardHooks(WindowContext& window, AddressBookModel& model, const PeerTabModel& tabs,
                                   PeerCardHooks base,
                                   std::function<void(const PeerMenuItem&, const Peer&)> other = {});
// The group tab's: the group card's menu.
PeerCardHooks groupCardHooks(WindowContext& window, PeerCardHooks base);

// The add-tag dialog: one multi-line field; OK splits it into names (empty text just closes),
// refuses the whole input with a red toast when it names "Untagged" (the dialog stays with the
// text), else starts the model's add without waiting and closes.
void abAddTagDialog(WindowContext& window, AddressBookModel& model);

// The add-ID dialog of the current book ("Add ID" of the tag panel): nothing but the full-book
// toast when the book is full; a password field and the sharing warning only for a shared book.
void abAddIdDialog(WindowContext& window, AddressBookModel& model);

// The add-ID submit after the ID was trimmed: empty closes (nothing), a known ID gives the inline
// error, else the model's add; the answer is the error to show, or nothing to close the dialog.
struct AddIdFields {
  QString id;
  QString alias;
  QString password;
  QString note;
  QStringList tags;
};
QCoro::Task<std::optional<QString>> submitAddId(AddressBookModel& model, AddIdFields fields, Translate tr);

// The address-book tab. `peers` is the book's card list (built by the caller so that it keeps the
// card hooks of the window); the view only places it.
class AddressBookView : public AccountTabView {
  Q_OBJECT
 public:
  struct Hooks : AccountTabHooks {
    std::function<void()> addId;
    std::function<void()> addTag;
  };
  AddressBookView(WindowContext& window, AddressBookModel& model, QWidget* peers, Hooks hooks, QWidget* parent = nullptr);
  ~AddressBookView() override;

  // Whether the side panel is hidden ("hideAbTagsPanel").
  static Observable<bool>& hideTagsPanel(WindowContext& window);
  void rebuild() override;
  // The entries the panel's menu would show now.
  std::vector<TagPanelEntry> menuEntries() const;
  // The panel's menu as it opens now; the caller owns it.
  QMenu* panelMenu() { return buildPanelMenu(); }
  // A chip's menu ("Rename", "Change Color", "Delete") as it opens now; none for "Untagged" or a
  // book the user may not change. The caller owns it.
  QMenu* chipMenu(const QString& tag);

 private:
  QWidget* buildSide();
  QMenu* buildPanelMenu();
  QToolButton* makeTagChip(const QString& tag, bool selected, bool menuAllowed);
  void showChipMenu(const QString& tag, QPoint globalPos);
  QString translate(const QString& key) const;
  QCoro::Task<> openWebConsole();

  AddressBookModel& model_;
  Hooks hooks_;
  std::vector<Subscription> bookSubs_;
};

}  // namespace vantor::ui
