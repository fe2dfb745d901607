/*
 * Builds the address-book tab, its dialogs and the menus on peer cards. The free functions near
 * the top turn names, rules and tags into plain lists, which the view and the card hooks show as
 * widgets or menu items. AddressBookView listens to the model: a click on a tag or a book changes
 * a value there, the change queues rebuild(), and that makes the column anew from the current
 * values. The Add ID form waits for the model's answer, so that it can stay open and show an
 * error, while the tag dialog closes as soon as its task is started.
 */
#include "ui/common/address_book.h"

#include <QColorDialog>
#include <QPointer>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "ui/common/formatter/id_text_editing.h"
#include "ui/common/options.h"
#include "ui/common/peer_match.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/ab_error_views.h"
#include "ui/common/widgets/address_book_dialogs.h"
#include "ui/common/widgets/confirm_dialogs.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ab_model.h"
#include "ui/models/peer_tab_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

PeerMenuItem entry(PeerAction action, QString label = {}) { return PeerMenuItem{action, std::move(label), {}, {}}; }

QString lower(const QString& text) { return text.toLower(); }

}  // namespace

// A rule outside 1 to 3 comes back as its digits, so 7 gives "7" and the text is not empty.
QString shareRuleDesc(int rule, const Translate& tr) {
  switch (rule) {
    case 1: return tr("Read-only");
    case 2: return tr("Read/Write");
    case 3: return tr("Full Control");
    default: return QString::number(rule);
  }
}

// The personal book is taken out before the sort, so that it can go first whatever its name. With
// "beta", the personal book and "Alpha", the result is the personal book, a divider, "Alpha",
// "beta". The divider needs at least one other book: the personal book alone gives one item. The
// sort ignores case, and names that differ in case alone keep their given order.
std::vector<BookItem> bookSelectorItems(QStringList names) {
  const bool personal = names.removeAll(kPersonalBookName) > 0;
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return lower(a) < lower(b); });
  std::vector<BookItem> items;
  for (const QString& name : names) items.push_back({name});
  if (personal) {
    items.insert(items.begin(), BookItem{kPersonalBookName});
    if (items.size() >= 2) items.insert(items.begin() + 1, BookItem{{}, true});
  }
  return items;
}

// An empty search gives the list back with its divider. Otherwise dividers are dropped and case is
// ignored: "AL" keeps "Alpha" but not "beta". The order of the kept items does not change.
std::vector<BookItem> searchBookItems(const std::vector<BookItem>& items, const QString& search) {
  if (search.isEmpty()) return items;
  std::vector<BookItem> kept;
  for (const BookItem& item : items) {
    if (!item.divider && lower(item.name).contains(lower(search))) kept.push_back(item);
  }
  return kept;
}

// The first match decides: a legacy book has no icons, a personal one has a single icon whatever
// its rule and owner. For other books rule 2 with an owner gives "write" and then "owner"; a rule
// outside 1 to 3 adds no icon of its own. A new kind here also needs a glyph in buildSide().
std::vector<PermissionIcon> permissionIcons(bool legacy, bool personal, int rule, const QString& owner,
                                            const Translate& tr) {
  if (legacy) return {};
  if (personal) return {{"personal", tr("Personal")}};
  std::vector<PermissionIcon> icons;
  static const std::map<int, QString> kinds{{1, "read"}, {2, "write"}, {3, "full"}};
  if (auto found = kinds.find(rule); found != kinds.end()) icons.push_back({found->second, shareRuleDesc(rule, tr)});
  if (!owner.isEmpty()) icons.push_back({"owner", tr("Owner") + ": " + owner});
  return icons;
}

// The untagged entry is put in front after the sort, so it leads the grid in both modes. The
// comparison is case-sensitive, unlike that of the book names: "Zoo" comes before "apple". Without
// `sort` the tags keep the book's order.
QStringList tagGridTags(const QStringList& tags, bool sort) {
  QStringList out = tags;
  if (sort) std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a < b; });
  out.prepend(kUntagged);
  return out;
}

// Works on a copy and returns it, so the caller has to store the result. With "a" and "b"
// selected, toggling "a" leaves "b"; toggling it again gives "b", "a", since a tag is added at the
// end.
QStringList toggledTag(QStringList selected, const QString& tag) {
  if (selected.contains(tag)) {
    selected.removeAll(tag);
  } else {
    selected.append(tag);
  }
  return selected;
}

// The order here is the order in the menu. A writable book that is not legacy gets addId, addTag,
// unselectAll, syncRecent, filterIntersection, divider, webConsole; a read-only legacy one gets
// unselectAll, sortTags, filterIntersection. The divider is added together with the web console
// entry, so the menu cannot end in a bare line.
std::vector<TagPanelEntry> tagPanelMenu(bool writable, bool legacy) {
  std::vector<TagPanelEntry> entries;
  if (writable) entries.insert(entries.end(), {TagPanelEntry::addId, TagPanelEntry::addTag});
  entries.push_back(TagPanelEntry::unselectAll);
  if (legacy) entries.push_back(TagPanelEntry::sortTags);
  if (writable) entries.push_back(TagPanelEntry::syncRecent);
  entries.push_back(TagPanelEntry::filterIntersection);
  if (!legacy && writable) entries.insert(entries.end(), {TagPanelEntry::divider, TagPanelEntry::webConsole});
  return entries;
}

// The value to store for a switch. Off has two forms, "N" in a custom client and an empty text
// elsewhere; the panel menu compares with "Y" alone, so both read back as unchecked.
QString storedSwitch(bool on, bool customClient) { return on ? "Y" : customClient ? "N" : ""; }

// Splits on runs of white space, commas and semicolons, so "a, b;c" gives "a", "b", "c" and stray
// separators leave no empty names. Blank input gives neither names nor a refusal. Repeated names
// are kept as typed.
NewTags parseNewTags(const QString& text, const QString& translatedUntagged) {
  NewTags out;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return out;
  static const QRegularExpression separators(R"([\s,;\n]+)");
  const QStringList names = trimmed.split(separators, Qt::SkipEmptyParts);
  for (const QString& refused : {QString(kUntagged), translatedUntagged}) {
    // One reserved name refuses the whole input: `names` stays empty and nothing of the rest is
    // added. The untagged entry is refused in its stored form and as the user sees it; an empty
    // translation is skipped.
    if (!refused.isEmpty() && names.contains(refused)) {
      out.refused = refused;
      return out;
    }
  }
  out.names = names;
  return out;
}

// Actions that change the book depend on `writable`, while adding to another book depends on there
// being a target. A personal book offers to forget a stored password hash; a shared one offers to
// set its shared password, or to change it when the peer already has one.
std::vector<PeerMenuItem> abCardMenu(const Peer& peer, const AbCardFacts& facts, const Translate& tr) {
  std::vector<PeerMenuItem> items = connectionMenuItems(peer, tr);
  items.push_back(entry(PeerAction::divider));
  if (facts.writable) {
    items.push_back(entry(PeerAction::rename, tr("Rename")));
    if (facts.personal && !peer.hash.isEmpty()) items.push_back(entry(PeerAction::forgetPassword, tr("Forget Password")));
    if (!facts.personal) {
      items.push_back(entry(PeerAction::sharedPassword,
                            peer.password.isEmpty() ? tr("Set shared password") : tr("Change Password")));
    }
    if (facts.bookHasTags) items.push_back(entry(PeerAction::editTag, tr("Edit Tag")));
    items.push_back(entry(PeerAction::editNote, tr("Edit note")));
  }
  if (!facts.addTargets.isEmpty()) items.push_back(entry(PeerAction::addToAb, tr("Add to address book")));
  PeerMenuItem existIn = entry(PeerAction::existIn, tr("Exist in"));
  // The names of the books travel in the item's `loginMethod` field, joined as "A, B".
  existIn.loginMethod = facts.existIn.join(", ");
  items.push_back(std::move(existIn));
  if (facts.writable) {
    items.push_back(entry(PeerAction::divider));
    items.push_back(entry(PeerAction::remove, tr("Delete")));
  }
  return items;
}

// A signed-out user gets the connection items alone, without a trailing divider.
std::vector<PeerMenuItem> groupCardMenu(const Peer& peer, bool loggedIn, const Translate& tr) {
  std::vector<PeerMenuItem> items = connectionMenuItems(peer, tr);
  if (loggedIn) {
    items.push_back(entry(PeerAction::divider));
    items.push_back(entry(PeerAction::addToAb, tr("Add to address book")));
  }
  return items;
}

// Takes a snapshot of the model for one card, so it has to be made anew for each opening of the
// menu. The rights and tags are those of the current book, while `existIn` is looked up by the
// peer's ID.
AbCardFacts abCardFacts(const AddressBookModel& model, const Peer& peer, bool onBookTab, bool loggedIn) {
  AbCardFacts facts;
  const BaseAb& now = model.current();
  facts.writable = now.canWrite();
  facts.personal = now.isPersonal();
  facts.bookHasTags = !now.tags.value().isEmpty();
  facts.loggedIn = loggedIn;
  facts.addTargets = model.addressBooksCanWrite();
  // On the book tab the card already belongs to the current book, so that book is no target. On
  // other tabs it stays in the list.
  if (onBookTab) facts.addTargets.removeAll(model.currentBookName.value());
  facts.existIn = model.idExistIn(peer.id);
  return facts;
}

// Starts from the caller's hooks and puts the address book's menu and actions in their place; an
// `addToAb` that is already set is kept, and an empty `other` falls back to the standard dialogs.
// The window, model and tabs are held by address, not copied, so they must outlive the returned
// hooks.
PeerCardHooks addressBookCardHooks(WindowContext& window, AddressBookModel& model, const PeerTabModel& tabs,
                                   PeerCardHooks base, std::function<void(const PeerMenuItem&, const Peer&)> other) {
  PeerCardHooks hooks = std::move(base);
  WindowContext* win = &window;
  AddressBookModel* book = &model;
  const PeerTabModel* tabModel = &tabs;
  // Taken out before `menu` is replaced, so that the menu handler can hold its own copy. An empty
  // hook counts as signed out.
  std::function<bool()> loggedIn = hooks.loggedIn;
  if (!other) other = abCardDialogActions(window, model);
  if (!hooks.addToAb) {
    QPointer<AddressBookModel> guarded(book);
    hooks.addToAb = [win, guarded, tabModel](std::vector<Peer> peers) {
      if (!guarded) return;
      const bool onBookTab = tabModel->currentTab() == int(PeerTabIndex::ab);
      QCoro::Task<> adding = addPeersToAbDialog(*win, *guarded, std::move(peers), onBookTab);
    };
  }
  // The tab, the rights and the sign-in state are read when the menu is asked for, not when the
  // hooks are made, so a switch of book or tab shows in the next menu.
  hooks.menu = [win, book, tabModel, loggedIn](const Peer& peer) {
    const bool onBookTab = tabModel->currentTab() == int(PeerTabIndex::ab);
    const AbCardFacts facts = abCardFacts(*book, peer, onBookTab, loggedIn && loggedIn());
    return abCardMenu(peer, facts, [win](const QString& key) { return translated(*win, key); });
  };
  hooks.bookAction = [win, book, other](const PeerMenuItem& item, const Peer& peer) {
    const QString id = peer.id;
    if (item.action == PeerAction::rename) {
      // The dialog starts from the alias in the current book, which may differ from the one on the
      // card; a peer that the book does not hold starts with an empty field.
      const std::optional<Peer> stored = book->find(id);
      renameDialog(*win, stored ? stored->alias : QString(), [win, book, id](const QString& alias) {
        QCoro::Task<bool> changing = book->changeAlias(id, alias);
        // The book and the local peer record each keep an alias, so both are changed. Without a
        // bridge the book's alone is.
        if (bridge::Bridge* core = win->bridge()) QCoro::Task<BridgeResult<bridge::Unit>> local = core->mainSetPeerAlias(id, alias);
      });
    } else if (item.action == PeerAction::remove) {
      // The question names the peer by its alias, or by its ID when it has none.
      const QString name = peer.alias.isEmpty() ? id : peer.alias;
      deleteConfirmDialog(
          *win,
          [book, id]() -> QCoro::Task<BridgeResult<bridge::Unit>> {
            QCoro::Task<bool> deleting = book->deletePeers({id});
            co_await deleting;
            co_return bridge::Unit{};
          },
          translated(*win, "Delete") + " \"" + name + "\"?");
    } else if (other) {
      other(item, peer);
    }
  };
  return hooks;
}

// Shows a text field whose content parseNewTags() splits into tags. A refused name raises a toast
// and leaves the dialog open with the text in place; blank input closes it without touching the
// book.
void abAddTagDialog(WindowContext& window, AddressBookModel& model) {
  WindowContext* owner = &window;
  AddressBookModel* book = &model;
  QCoro::Task<BridgeResult<QVariant>> showing = OverlayDialogManager::of(window).show([owner, book](DialogHandle handle) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addWidget(new QLabel(translated(*owner, "whitelist_sep")));
    auto* field = new QPlainTextEdit;
    field->setObjectName("abAddTagText");
    field->setAccessibleName(translated(*owner, "Add Tag"));
    column->addWidget(field);
    auto* progress = new QProgressBar;
    // A range from 0 to 0 makes Qt show a busy bar with no percentage.
    progress->setRange(0, 0);
    progress->setMaximumHeight(3);
    progress->setTextVisible(false);
    progress->hide();
    column->addWidget(progress);
    // The handlers hold guarded pointers, which turn null when the dialog's widgets are deleted,
    // so a late call finds null and not a dead widget.
    QPointer<QPlainTextEdit> fieldRef(field);
    QPointer<QProgressBar> progressRef(progress);
    auto cancel = [handle] { handle.close(QVariant()); };
    auto submit = [owner, book, handle, fieldRef, progressRef] {
      if (!fieldRef) return;
      if (progressRef) progressRef->show();
      const NewTags parsed = parseNewTags(fieldRef->toPlainText(), translated(*owner, kUntagged));
      if (!parsed.refused.isEmpty()) {
        book->toast(translated(*owner, "Tag name cannot be ") + "\"" + parsed.refused + "\"");
        // The bar was shown before the text was checked, so a refusal has to hide it again.
        if (progressRef) progressRef->hide();
        return;
      }
      if (!parsed.names.isEmpty()) {
        QStringList names = parsed.names;
        QCoro::Task<bool> adding = book->addTags(names);
      }
      handle.close(QVariant());
    };
    CustomAlertDialog* dialog = cancelOkDialog(*owner, content, cancel, submit, handle.parent,
                                               CustomAlertDialog::Options{}.contentBoxWidth,
                                               translated(*owner, "Add Tag"));
    dialog->setObjectName("abAddTag");
    // The focus is set on the next turn of the event loop, when the dialog that is returned below
    // can be on screen. With the field as context, the call is dropped if the field goes first.
    QTimer::singleShot(0, field, [fieldRef] {
      if (fieldRef) fieldRef->setFocus();
    });
    return dialog;
  });
}

namespace {

// What the Add ID handlers need from the form. The struct is copied into them, so the widgets are
// guarded pointers and the chosen tags sit behind a shared pointer: a tag toggled after the copy
// was made is still seen on submit. `password` stays null for a personal book.
struct AddIdForm {
  QPointer<QLineEdit> id, alias, password;
  QPointer<QPlainTextEdit> note;
  QPointer<QLabel> error;
  QPointer<QProgressBar> progress;
  std::shared_ptr<QStringList> chosen;
};

// Submits the form and closes it on success, or shows the error and leaves it open. The handle and
// the form are taken by value, so the coroutine has its own copies after the handler that started
// it has returned.
QCoro::Task<> runAddId(WindowContext* owner, AddressBookModel* book, DialogHandle handle, AddIdForm form) {
  // The widgets belong to one dialog, so a living ID field stands for the others; the password is
  // checked apart, since a personal book has none.
  if (!form.id) co_return;
  form.progress->show();
  form.error->hide();
  // The texts are read before the wait below, so later typing does not change what is sent.
  AddIdFields fields{form.id->text(), form.alias->text(), form.password ? form.password->text() : QString(),
                     form.note->toPlainText(), *form.chosen};
  QCoro::Task<std::optional<QString>> submitting =
      submitAddId(*book, fields, [owner](const QString& key) { return translated(*owner, key); });
  const std::optional<QString> error = co_await submitting;
  if (!error) {
    handle.close(QVariant());
    co_return;
  }
  // The dialog may have been closed during the wait, so the form is checked again before its
  // widgets are touched.
  if (!form.error) co_return;
  form.progress->hide();
  form.error->setText(*error);
  form.error->show();
}

}  // namespace

// Builds the form for a new peer in the current book; a full book opens nothing. The tags and the
// kind of book are read once, on opening, and decide which rows the form has. The rest runs
// through runAddId(), which leaves the checks to submitAddId().
void abAddIdDialog(WindowContext& window, AddressBookModel& model) {
  if (model.isCurrentAbFull()) return;
  WindowContext* owner = &window;
  AddressBookModel* book = &model;
  const QStringList tags = model.currentAbTags();
  const bool shared = !model.current().isPersonal();
  QCoro::Task<BridgeResult<QVariant>> showing =
      OverlayDialogManager::of(window).show([owner, book, tags, shared](DialogHandle handle) {
        auto tr = [owner](const QString& key) { return translated(*owner, key); };
        auto* content = new QWidget;
        auto* form = new QFormLayout(content);
        AddIdForm fields;
        fields.chosen = std::make_shared<QStringList>();
        auto* idColumn = new QVBoxLayout;
        fields.id = new QLineEdit;
        fields.id->setObjectName("abAddIdId");
        fields.id->setAccessibleName("ID");
        IDTextInputFormatter::attach(fields.id);
        fields.error = new QLabel;
        fields.error->setObjectName("abAddIdError");
        fields.error->setTextFormat(Qt::PlainText);  // the server's refusal among them
        fields.error->setStyleSheet("color: red;");
        fields.error->setWordWrap(true);
        fields.error->hide();
        idColumn->addWidget(fields.id);
        idColumn->addWidget(fields.error);
        // The label is rich text, so that the star marking a required field can be red.
        form->addRow("<span style='color:red'>*</span>ID", idColumn);
        fields.alias = new QLineEdit;
        fields.alias->setObjectName("abAddIdAlias");
        fields.alias->setAccessibleName(tr("Alias"));
        form->addRow(tr("Alias"), fields.alias);
        if (shared) {
          fields.password = new QLineEdit;
          fields.password->setObjectName("abAddIdPassword");
          fields.password->setAccessibleName(tr("Password"));
          fields.password->setEchoMode(QLineEdit::Password);
          QAction* eye = fields.password->addAction(QIcon(), QLineEdit::TrailingPosition);
          eye->setText("👁");
          eye->setToolTip(tr("Show password"));
          // The eye switches between hidden and plain text by looking at the field's present mode,
          // so no separate flag has to be kept in step.
          QPointer<QLineEdit> passwordRef = fields.password;
          QObject::connect(eye, &QAction::triggered, fields.password, [passwordRef] {
            if (!passwordRef) return;
            passwordRef->setEchoMode(passwordRef->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                                    : QLineEdit::Password);
          });
          form->addRow(tr("Password"), fields.password);
        }
        fields.note = new QPlainTextEdit;
        fields.note->setObjectName("abAddIdNote");
        fields.note->setAccessibleName(tr("Note"));
        fields.note->setMaximumHeight(64);
        QPointer<QPlainTextEdit> noteRef = fields.note;
        QObject::connect(fields.note, &QPlainTextEdit::textChanged, fields.note, [noteRef] {
          // At most 300 characters: a paste beyond that is cut.
          if (noteRef && noteRef->toPlainText().size() > 300) noteRef->setPlainText(noteRef->toPlainText().left(300));
        });
        form->addRow(tr("Note"), fields.note);
        if (!tags.isEmpty()) {
          auto* chips = new QWidget;
          auto* line = new QHBoxLayout(chips);
          line->setContentsMargins(0, 0, 0, 0);
          for (const QString& tag : tags) {
            auto* chip = new QToolButton;
            chip->setObjectName("abAddIdTag");
            chip->setText(tag);
            chip->setAccessibleName(tag);
            chip->setCheckable(true);
            // The chips share one list. They start unchecked and the list starts empty, so each
            // click changes a chip and its entry together. The list keeps the order of the clicks.
            std::shared_ptr<QStringList> chosen = fields.chosen;
            QObject::connect(chip, &QToolButton::clicked, chip,
                             [chosen, tag](bool) { *chosen = toggledTag(*chosen, tag); });
            line->addWidget(chip);
          }
          line->addStretch();
          form->addRow(tr("Tags"), chips);
        }
        if (shared) {
          auto* warning = new QLabel("ⓘ " + tr("share_warning_tip"));
          warning->setWordWrap(true);
          form->addRow(warning);
        }
        fields.progress = new QProgressBar;
        fields.progress->setRange(0, 0);
        fields.progress->setMaximumHeight(3);
        fields.progress->setTextVisible(false);
        fields.progress->hide();
        form->addRow(fields.progress);
        auto cancel = [handle] { handle.close(QVariant()); };
        // The handler holds a copy of `fields`, which is why that must be complete by this line: a
        // widget set later would be null in the copy.
        auto submit = [owner, book, handle, fields] { QCoro::Task<> running = runAddId(owner, book, handle, fields); };
        CustomAlertDialog* dialog = cancelOkDialog(*owner, content, cancel, submit, handle.parent,
                                                   CustomAlertDialog::Options{}.contentBoxWidth, tr("Add ID"));
        dialog->setObjectName("abAddId");
        return dialog;
      });
}

// Replaces the menu alone; the other hooks of `base` stay as they were given. The sign-in state is
// asked for at each opening, and an empty hook counts as signed out.
PeerCardHooks groupCardHooks(WindowContext& window, PeerCardHooks base) {
  PeerCardHooks hooks = std::move(base);
  WindowContext* win = &window;
  std::function<bool()> loggedIn = hooks.loggedIn;
  hooks.menu = [win, loggedIn](const Peer& peer) {
    return groupCardMenu(peer, loggedIn && loggedIn(), [win](const QString& key) { return translated(*win, key); });
  };
  return hooks;
}

// Gives an error text to show, or nothing when the form may close.
QCoro::Task<std::optional<QString>> submitAddId(AddressBookModel& model, AddIdFields fields, Translate tr) {
  const QString id = trimID(fields.id);
  // An ID that is empty after trimming counts as done: the form closes and nothing is added.
  if (id.isEmpty()) co_return std::nullopt;
  // Checked before the model is asked to add, so a duplicate is refused without starting that
  // task.
  if (model.idContainByCurrent(id)) co_return tr("ID already exists");
  // A personal book gets no password, even when the fields carry one.
  const QString password = model.current().isPersonal() ? QString() : fields.password;
  QCoro::Task<std::optional<QString>> adding =
      model.addIdToCurrent(id, fields.alias.trimmed(), password, fields.tags, fields.note);
  std::optional<QString> error = co_await adding;
  // An error that is present but empty is treated as success, since the form would have no text to
  // show for it.
  if (error && !error->isEmpty()) co_return error;
  co_return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The view.

Observable<bool>& AddressBookView::hideTagsPanel(WindowContext& window) {
  // The flag is kept by window and not in the view, so a view made again for the same window finds
  // the panel as it was left. It starts as false, with the panel shown, and lives on the heap, so
  // the returned reference stays valid as the map grows.
  static std::map<WindowContext*, std::unique_ptr<Observable<bool>>> flags;
  std::unique_ptr<Observable<bool>>& flag = flags[&window];
  if (!flag) flag = std::make_unique<Observable<bool>>(false);
  return *flag;
}

AddressBookView::AddressBookView(WindowContext& window, AddressBookModel& model, QWidget* peers, Hooks hooks,
                                 QWidget* parent)
    : AccountTabView(window, peers, parent), model_(model), hooks_(std::move(hooks)) {
  // These listeners last as long as the view. Those on the current book's own values are kept
  // apart in `bookSubs_`, because they have to move when the book changes. The first rebuild()
  // below makes them.
  rebuildOnChange(subs_, model_.books, model_.currentBookName, model_.listPullError, model_.legacyOnly,
                  model_.tagSortEnabled, hideTagsPanel(window_));
  rebuild();
}

AddressBookView::~AddressBookView() = default;

std::vector<TagPanelEntry> AddressBookView::menuEntries() const {
  return tagPanelMenu(model_.current().canWrite(), model_.legacyOnly.value());
}

// Makes the column from scratch: the sign-in or network notice alone, or else the progress bar,
// the error banners and the body. A change of `currentBookName` ends up here too, which moves the
// listeners from the old book to the new one.
void AddressBookView::rebuild() {
  clear();
  // The current book's own values: a change of any of them rebuilds too.
  bookSubs_.clear();
  BaseAb& book = model_.current();
  // Placed before the early return below, so that the book's changes rebuild the tab even while a
  // notice stands in for it.
  rebuildOnChange(bookSubs_, book.loading, book.pullError, book.pushError, book.peers, book.tags, book.selectedTags,
                  book.tagColorMap);

  WindowContext* window = &window_;
  const Translate tr = [window](const QString& key) { return translated(*window, key); };

  // Without the hook the name is empty, which leads to the Login view.
  const QString userName = hooks_.userName ? hooks_.userName() : QString();
  if (addAccountNotice(userName, hooks_, "ab", /*selectableError=*/true)) return;
  const bool loading = book.loading.value();
  // The bar is for a first load: when the book already has content, that stays on screen and no
  // bar is added.
  if (loading && model_.currentAbEmpty()) {
    auto* progress = new QProgressBar;
    progress->setObjectName("abProgress");
    progress->setRange(0, 0);
    progress->setMaximumHeight(3);
    progress->setTextVisible(false);
    column_->addWidget(progress);
  }
  // Adds nothing while the book loads or when there is no text, so an old error does not stand
  // beside a running fetch.
  auto banner = [&](const QString& name, const QString& text, std::function<void()> close) {
    if (loading || text.isEmpty()) return;
    auto* row = new QWidget;
    row->setObjectName(name);
    row->setStyleSheet("background: #ffdddd;");
    auto* line = new QHBoxLayout(row);
    auto* label = new QLabel(tr(text));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setToolTip(tr(text));
    label->setWordWrap(true);
    line->addWidget(label, 1);
    auto* closing = new QToolButton;
    closing->setText("×");
    closing->setToolTip(tr("Close"));
    closing->setAccessibleName(tr("Close"));
    connect(closing, &QToolButton::clicked, this, std::move(close));
    line->addWidget(closing);
    column_->addWidget(row);
  };
  banner("abPullError", model_.abPullError(), [this] { model_.clearPullErrors(); });
  BaseAb* shown = &book;
  // The push banner is given the observables themselves, not their values. Closing it empties the
  // book's `pushError`, which queues another rebuild.
  QWidget* pushBanner = buildErrorBanner(window_, [shown] { shown->pushError.set({}); }, book.pushError, book.loading);
  pushBanner->setObjectName("abPushError");
  column_->addWidget(pushBanner);

  // With the panel hidden the side is not built at all, and the card list takes the full width.
  addBody(hideTagsPanel(window_).value() ? nullptr : buildSide());
}

// Builds the left panel from top to bottom: book selector, tag header with its menu, tag grid,
// permission icons. It reads the model once and holds no listeners of its own; a change replaces
// the whole panel through rebuild().
QWidget* AddressBookView::buildSide() {
  WindowContext* window = &window_;
  const Translate tr = [window](const QString& key) { return translated(*window, key); };
  BaseAb& book = model_.current();
  const bool writable = book.canWrite();
  const bool legacy = model_.legacyOnly.value();

  auto* side = new QWidget;
  side->setObjectName("abSidePanel");
  side->setFixedWidth(200);
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(4, 4, 4, 4);

  // Book selector.
  const QStringList names = model_.addressBookNames();
  // A legacy account has no choice of books. The selector also waits until the current name is in
  // the list, as it would otherwise have no entry to show as chosen.
  if (!legacy && names.contains(model_.currentBookName.value())) {
    auto* selector = new QComboBox;
    selector->setObjectName("abSelector");
    selector->setAccessibleName(tr("Address book"));
    for (const BookItem& item : bookSelectorItems(names)) {
      if (item.divider) {
        selector->insertSeparator(selector->count());
        continue;
      }
      const QString shown = model_.translatedName(item.name);
      // The entry shows the translated name and carries the model's own name as data. Lookups and
      // switching go by the data, so they do not depend on the language.
      selector->addItem(shown, item.name);
      selector->setItemData(selector->count() - 1, plainToolTip(shown), Qt::ToolTipRole);
    }
    selector->setCurrentIndex(selector->findData(model_.currentBookName.value()));
    BridgeResult<bool> fixed = isOptionFixed(window_, "current-ab-name");
    // Locked when the option is fixed; if that cannot be found out, the selector stays usable.
    selector->setEnabled(!(fixed && fixed.value()));
    // `activated` comes from the user's choice and not from setCurrentIndex(), so building the
    // selector does not switch books.
    connect(selector, &QComboBox::activated, this, [this, selector](int index) {
      const QString name = selector->itemData(index).toString();
      // Choosing the current book again would start a needless switch, so it is ignored.
      if (name.isEmpty() || name == model_.currentBookName.value()) return;
      QCoro::Task<> switching = model_.setCurrentName(name);
      if (bridge::Bridge* core = window_.bridge()) {
        // The choice is also stored as a local option, when there is a bridge to store it.
        QCoro::Task<BridgeResult<bridge::Unit>> storing = core->setLocalUiOption("current-ab-name", name);
      }
    });
    column->addWidget(selector);
  }

  // Tag header with the panel menu.
  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel(tr("Tags")));
  header->addStretch();
  auto* more = new QToolButton;
  more->setObjectName("abTagMenu");
  more->setText("⋮");
  more->setToolTip(tr("More"));
  more->setAccessibleName(tr("More"));
  connect(more, &QToolButton::clicked, this, [this, more] {
    QMenu* menu = buildPanelMenu();
    // The menu opens at the lower left corner of the button.
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  });
  header->addWidget(more);
  column->addLayout(header);

  // Tag grid: chips flow in rows of as many as fit the panel.
  auto* scroll = new QScrollArea;
  scroll->setObjectName("abTags");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* grid = new QWidget;
  auto* lines = new QVBoxLayout(grid);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  QHBoxLayout* line = nullptr;
  int used = 0;
  const QStringList selected = book.selectedTags.value();
  for (const QString& tag : tagGridTags(book.tags.value(), model_.tagSortEnabled.value())) {
    QToolButton* chip = makeTagChip(tag, selected.contains(tag), writable);
    // The 2 is the spacing between chips.
    const int width = chip->sizeHint().width() + 2;
    // 190 is just under the 192 that the panel's width of 200 leaves between its margins of 4.
    // With three chips of 80 each, the first two use 160; the third would make 240, so it starts a
    // new row and `used` begins again at 80. A chip wider than the limit gets a row to itself.
    if (!line || used + width > 190) {
      if (line) line->addStretch();
      line = new QHBoxLayout;
      line->setSpacing(2);
      lines->addLayout(line);
      used = 0;
    }
    line->addWidget(chip);
    used += width;
  }
  // The last row is not closed by the loop, so it gets its stretch here; without it the chips
  // would spread over the width.
  if (line) line->addStretch();
  lines->addStretch();
  scroll->setWidget(grid);
  column->addWidget(scroll, 1);

  // Permission row.
  int rule = 0;
  QString owner;
  // The rule and the owner exist on an `Ab` alone. For another kind of book the rule stays 0 and
  // the owner empty, which gives no such icons.
  if (const auto* shared = dynamic_cast<const Ab*>(&book)) {
    rule = shared->profile().rule;
    owner = shared->profile().owner;
  }
  auto* permissions = new QHBoxLayout;
  permissions->addStretch();
  static const std::map<QString, QString> glyphs{
      {"personal", "☁̸"}, {"read", "👁"}, {"write", "✎"}, {"full", "🛡"}, {"owner", "👤"}};
  // at() throws for an unknown kind, so the table above has to hold every kind that
  // permissionIcons() can return.
  for (const PermissionIcon& icon : permissionIcons(legacy, book.isPersonal(), rule, owner, tr)) {
    auto* label = new QLabel(glyphs.at(icon.kind));
    label->setObjectName("abPermission_" + icon.kind);
    label->setToolTip(plainToolTip(icon.tooltip));
    label->setAccessibleName(icon.tooltip);
    permissions->addWidget(label);
  }
  column->addLayout(permissions);
  return side;
}

}  // namespace vantor::ui

namespace vantor::ui {

QString AddressBookView::translate(const QString& key) const { return translated(window_, key); }

// Makes a chip without any click handling, which is left to the caller. The untagged entry is
// shown translated and without a dot. The property "tag" holds the tag itself, since the text on
// the chip may be a translation.
QToolButton* abTagChip(WindowContext& window, const QString& tag, QColor colour, bool selected, QWidget* parent) {
  const bool untagged = tag == kUntagged;
  auto* chip = new QToolButton(parent);
  chip->setObjectName("abTag");
  chip->setProperty("tag", tag);
  chip->setCheckable(true);
  chip->setChecked(selected);
  const QString text = untagged ? translated(window, tag) : tag;
  chip->setText(text);
  if (!untagged) {
    // The dot: the tag's colour on a plain chip, white on the coloured box of a selected one.
    QPixmap dot(8, 8);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? QColor(Qt::white) : colour);
    painter.drawEllipse(0, 0, 8, 8);
    painter.end();
    chip->setIcon(QIcon(dot));
    chip->setIconSize(QSize(8, 8));
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  chip->setToolTip(plainToolTip(text));
  chip->setAccessibleName(text);
  // The same limit as for a row of the grid, so that a long tag cannot widen the panel.
  chip->setMaximumWidth(190);
  chip->setStyleSheet(selected ? QString("QToolButton { background: %1; color: white; border-radius: 4px; padding: 2px 4px; }")
                                     .arg(colour.name())
                               : QString("QToolButton { color: palette(text); border-radius: 4px; padding: 2px 4px; }"));
  return chip;
}

QToolButton* AddressBookView::makeTagChip(const QString& tag, bool selected, bool menuAllowed) {
  const bool untagged = tag == kUntagged;
  // The model keeps a colour as a 64-bit number with alpha in the top byte. Opaque red,
  // 0xFFFF0000, is stored as 4294901760, and the cast to 32 bits gives the same four bytes back.
  const QColor colour = QColor::fromRgba(QRgb(quint32(model_.getCurrentAbTagColor(tag))));
  QToolButton* chip = abTagChip(window_, tag, colour, selected);
  connect(chip, &QToolButton::clicked, this, [this, tag] {
    BaseAb& book = model_.current();
    // The book is looked up at the click, not captured. The new selection rebuilds the tab on the
    // next turn of the event loop, so this chip is not replaced while its own signal is still
    // running.
    book.selectedTags.set(toggledTag(book.selectedTags.value(), tag));
  });
  if (menuAllowed && !untagged) {
    chip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chip, &QWidget::customContextMenuRequested, this,
            [this, chip, tag](QPoint at) { showChipMenu(tag, chip->mapToGlobal(at)); });
  }
  return chip;
}

// Gives null for the untagged entry and for a book that cannot be written, so callers must check.
// The menu deletes itself on closing; one that is never opened is left to the view, its parent.
QMenu* AddressBookView::chipMenu(const QString& tag) {
  if (tag == kUntagged || !model_.current().canWrite()) return nullptr;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(translate("Rename"), this, [this, tag] {
    renameDialog(
        window_, tag,
        [this, tag](const QString& name) {
          // An unchanged name passes the check below, so it is caught here and starts no renaming.
          if (name != tag) QCoro::Task<bool> renaming = model_.renameTag(tag, name);
        },
        [this, tag](const QString& text) -> std::optional<QString> {
          if (text.isEmpty()) return translate("Can not be empty");
          if (text != tag && model_.current().tagContainBy(text)) return translate("Already exists");
          return std::nullopt;
        });
  });
  menu->addAction(translate("Change Color"), this, [this, tag] {
    const QColor start = QColor::fromRgba(QRgb(quint32(model_.getCurrentAbTagColor(tag))));
    const QColor chosen = QColorDialog::getColor(start, this, translate("Change Color"));
    // A cancelled dialog gives an invalid colour: nothing changes.
    if (chosen.isValid() && chosen != start) QCoro::Task<bool> setting = model_.setTagColor(tag, qint64(chosen.rgba()));
  });
  menu->addAction(translate("Delete"), this, [this, tag] { QCoro::Task<bool> deleting = model_.deleteTag(tag); });
  return menu;
}

QCoro::Task<> AddressBookView::openWebConsole() {
  // The view can be destroyed while the server's address is awaited, so the guard is tested first
  // after the wait. A failed or empty answer opens nothing.
  QPointer<AddressBookView> guard = this;
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetApiServer();
  BridgeResult<QString> server = co_await asking;
  if (!guard || !server || server.value().isEmpty()) co_return;
  QDesktopServices::openUrl(QUrl(server.value()));
}

void AddressBookView::showChipMenu(const QString& tag, QPoint globalPos) {
  if (QMenu* menu = chipMenu(tag)) menu->popup(globalPos);
}

// Builds the menu anew for each opening, so the check marks show the options as stored at that
// moment. Entries that do not apply to the current book are already left out by menuEntries().
QMenu* AddressBookView::buildPanelMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Adds a switch backed by a local option. A missing bridge or a failed read shows it as off, and
  // a fixed option greys it out. On a click the value is stored first and then `apply` passes it
  // to the model, so it takes effect without a restart.
  auto addSwitch = [this, menu](const QString& text, const QString& key, std::function<void(bool)> apply) {
    QAction* action = menu->addAction(translate(text));
    action->setCheckable(true);
    bridge::Bridge* core = window_.bridge();
    BridgeResult<QString> stored = core ? core->mainGetLocalOption(key) : BridgeResult<QString>(QString());
    action->setChecked(stored && stored.value() == "Y");
    BridgeResult<bool> fixed = isOptionFixed(window_, key);
    action->setEnabled(!(fixed && fixed.value()));
    connect(action, &QAction::triggered, this, [this, key, apply](bool on) {
      BridgeResult<bool> custom = isCustomClient(window_);
      if (bridge::Bridge* bridge = window_.bridge()) {
        QCoro::Task<BridgeResult<bridge::Unit>> storing =
            bridge->mainSetLocalOption(key, storedSwitch(on, custom && custom.value()));
      }
      if (apply) apply(on);
    });
  };
  for (TagPanelEntry entry : menuEntries()) {
    switch (entry) {
      case TagPanelEntry::addId:
        menu->addAction(translate("Add ID"), this, [this] {
          // A hook set by the owner of the view takes the place of the built-in dialog; Add Tag
          // below does the same.
          if (hooks_.addId) {
            hooks_.addId();
          } else {
            abAddIdDialog(window_, model_);
          }
        });
        break;
      case TagPanelEntry::addTag:
        menu->addAction(translate("Add Tag"), this, [this] {
          if (hooks_.addTag) {
            hooks_.addTag();
          } else {
            abAddTagDialog(window_, model_);
          }
        });
        break;
      case TagPanelEntry::unselectAll:
        menu->addAction(translate("Unselect all tags"), this, [this] { model_.unsetSelectedTags(); });
        break;
      case TagPanelEntry::sortTags:
        addSwitch("Sort tags", "sync-ab-tags", [this](bool on) { model_.tagSortEnabled.set(on); });
        break;
      case TagPanelEntry::syncRecent: {
        // Not made with addSwitch(), whose handler would store the option a second time; the check
        // mark and the lock are worked out in the same way.
        QAction* action = menu->addAction(translate("Sync with recent sessions"));
        action->setCheckable(true);
        bridge::Bridge* core = window_.bridge();
        BridgeResult<QString> stored =
            core ? core->mainGetLocalOption("sync-ab-with-recent-sessions") : BridgeResult<QString>(QString());
        action->setChecked(stored && stored.value() == "Y");
        BridgeResult<bool> fixed = isOptionFixed(window_, "sync-ab-with-recent-sessions");
        action->setEnabled(!(fixed && fixed.value()));
        // The model stores the option itself and restarts its sync.
        connect(action, &QAction::triggered, this, [this](bool on) { QCoro::Task<> syncing = model_.setShouldAsync(on); });
        break;
      }
      case TagPanelEntry::filterIntersection:
        addSwitch("Filter by intersection", "filter-ab-by-intersection",
                  [this](bool on) { model_.intersectionFilterEnabled.set(on); });
        break;
      case TagPanelEntry::divider:
        menu->addSeparator();
        break;
      case TagPanelEntry::webConsole:
        menu->addAction(translate("ab_web_console_tip"), this, [this] { QCoro::Task<> opening = openWebConsole(); });
        break;
    }
  }
  return menu;
}

}  // namespace vantor::ui
