/*
 * Builds the address-book dialogs and connects them to the peer cards and tab-page hooks. Each
 * dialog is made by a builder handed to the window's overlay manager; its handlers share state
 * through shared or guarded pointers, and submitting starts a coroutine that shows the busy bar,
 * waits for the model and then closes through the handle. Models are held in QPointers, because
 * one may be destroyed while a dialog is open or a request is under way. The window is held as a
 * plain pointer and must outlive the dialogs and the hooks.
 */
#include "ui/common/widgets/address_book_dialogs.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <memory>

#include "ui/common/address_book.h"
#include "ui/common/peer_tab_page.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ab_model.h"
#include "ui/models/peer_tab_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kTitleIcon = 24;
// Counted in QString units, so a character outside the basic plane, such as an emoji, takes two.
constexpr int kNoteLimit = 300;
// The room the tag chips wrap in: the dialog's width less its margins.
constexpr int kChipRoom = kMaxBoxWidth - 40;

// An icon (a resource, or a text glyph when it is not one) beside the title text.
QWidget* iconTitle(const QString& icon, const QString& text, std::optional<QColor> color = std::nullopt) {
  auto* title = new QWidget;
  auto* row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  auto* picture = new QLabel(title);
  if (icon.startsWith(":/")) {
    picture->setPixmap(svgPixmap(icon, QSize(kTitleIcon, kTitleIcon), svgColor(color)));
  } else {
    picture->setText(icon);
  }
  row->addWidget(picture);
  auto* label = new QLabel(text, title);
  label->setObjectName("dialogTitle");
  label->setProperty("role", "title");
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleName(text);
  row->addWidget(label, 1);
  return title;
}

QPushButton* button(WindowContext& window, const QString& label, const QString& icon, bool outlined,
                    std::function<void()> press) {
  DialogButtonOptions style = outlined ? DialogButtonOptions::outlined() : DialogButtonOptions{};
  style.icon = icon;
  QPushButton* made = dialogButton(window, label, std::move(press), style);
  // The object name is the label as passed in, such as "OK", so a lookup by name does not depend
  // on the language.
  made->setObjectName(label);
  return made;
}

// Gives every dialog here the same width bound and layout. Callers pass the same submit and cancel
// actions that their buttons use, so the dialog's own submit and cancel have the same effect as a
// press.
CustomAlertDialog* frame(QWidget* title, QWidget* content, std::vector<QPushButton*> actions,
                         std::function<void()> submit, std::function<void()> cancel, QWidget* parent,
                         const QString& name) {
  CustomAlertDialog::Options alert;
  alert.titleWidget = title;
  alert.content = content;
  alert.actions = std::move(actions);
  alert.onSubmit = std::move(submit);
  alert.onCancel = std::move(cancel);
  CustomAlertDialog* dialog = CustomAlertDialog::bounded(std::move(alert), kMaxBoxWidth, parent);
  dialog->setObjectName(name);
  return dialog;
}

// Moves the focus on the event loop's next turn, for a field that is not yet inside its dialog
// when this is called. The widget is also the timer's context, so nothing runs if it is destroyed
// first.
void focusSoon(QWidget* widget) {
  QPointer<QWidget> kept(widget);
  QTimer::singleShot(0, widget, [kept] {
    if (kept) kept->setFocus();
  });
}

// ----- tags -----

struct TagDialogState {
  // Shared by the chips' handlers and the submit action: a click replaces `chosen`, and OK reads
  // whatever it holds at that moment.
  QStringList chosen;
  QStringList choices;
  std::map<QString, QColor> colours;
  // The grid belongs to the dialog's widgets, while handlers may keep this state longer, so the
  // pointer is guarded.
  QPointer<QWidget> grid;
};

// Rebuilds the chip rows from the state, both when the dialog is built and after each click. The
// grid must already have its QVBoxLayout.
void fillChips(WindowContext* owner, std::shared_ptr<TagDialogState> state) {
  if (!state->grid) return;
  auto* lines = qobject_cast<QVBoxLayout*>(state->grid->layout());
  // The old chips go at the loop's next turn: the tapped one is still in its click handler.
  while (QLayoutItem* item = lines->takeAt(0)) {
    // A nested layout is itself the item, so deleting `item` below deletes the row too. Layouts do
    // not own their widgets, so the chips have to be taken out and released separately.
    if (QLayout* line = item->layout()) {
      while (QLayoutItem* inner = line->takeAt(0)) {
        if (QWidget* chip = inner->widget()) {
          // Deletion waits for the event loop, so the old chip is hidden now to keep it from
          // showing among the new ones.
          chip->hide();
          chip->deleteLater();
        }
        delete inner;
      }
    }
    delete item;
  }
  QHBoxLayout* line = nullptr;
  int used = 0;
  for (const QString& tag : state->choices) {
    QToolButton* chip = abTagChip(*owner, tag, state->colours[tag], state->chosen.contains(tag), state->grid);
    QObject::connect(chip, &QToolButton::clicked, state->grid, [owner, state, tag] {
      // The state is changed before the refill, since the new chips take their selected look from
      // `chosen`.
      state->chosen = toggledTag(state->chosen, tag);
      fillChips(owner, state);
    });
    // The 4 is the gap between chips. With 100 used and a chip 60 wide, the row needs room for 164
    // or a new one starts. A chip wider than the whole room still gets a row of its own.
    const int width = chip->sizeHint().width() + 4;
    if (!line || used + width > kChipRoom) {
      if (line) line->addStretch();
      line = new QHBoxLayout;
      line->setSpacing(4);
      lines->addLayout(line);
      used = 0;
    }
    line->addWidget(chip);
    // On a refill the grid is already on screen, and a child created then is not visible merely by
    // having a parent.
    chip->show();
    used += width;
  }
  // The last row gets its stretch here, as earlier rows did when the next one began, so that chips
  // keep to the left.
  if (line) line->addStretch();
}

// Takes its arguments by value, as the other submit coroutines do: the handler that starts it
// returns at the first suspension, and references into that handler could dangle. The busy bar is
// not hidden again because the dialog closes.
QCoro::Task<> submitTags(std::function<QCoro::Task<>(QStringList)> onSubmit, QStringList tags,
                         std::function<void(QVariant)> close, QPointer<QProgressBar> busy) {
  if (busy) busy->show();
  if (onSubmit) {
    QCoro::Task<> submitting = onSubmit(tags);
    co_await submitting;
  }
  close(QVariant(true));
}

// ----- adding to a book -----

QCoro::Task<bool> addToBook(WindowContext* owner, QPointer<AddressBookModel> book, QList<QJsonObject> records,
                            QString name) {
  if (!book) co_return false;
  QCoro::Task<std::optional<QString>> adding = book->addPeersTo(records, name);
  const std::optional<QString> error = co_await adding;
  // The model may have been destroyed during the wait. The result is then dropped without a toast.
  if (!book) co_return false;
  // Both no value and an empty string mean success; any other text is shown as a red toast and
  // gives false.
  if (!error || error->isEmpty()) {
    showToast(*owner, translated(*owner, "Successful"));
    co_return true;
  }
  ToastOptions red;
  red.error = true;
  showToast(*owner, *error, red);
  co_return false;
}

QCoro::Task<> submitAdd(WindowContext* owner, QPointer<AddressBookModel> book, QList<QJsonObject> records,
                        QString name, std::function<void(QVariant)> close, QPointer<QProgressBar> busy) {
  if (busy) busy->show();
  QCoro::Task<bool> adding = addToBook(owner, book, records, name);
  const bool added = co_await adding;
  // A failed add leaves the dialog open, so another book can be picked or the same one tried
  // again. The bar is hidden afterwards in either case, and the guard covers a dialog whose
  // widgets are already gone.
  if (added) close(QVariant(true));
  if (busy) busy->hide();
}

// ----- note and shared password -----

QCoro::Task<> submitNote(QPointer<AddressBookModel> book, QString id, QString note,
                         std::function<void(QVariant)> close, QPointer<QProgressBar> busy) {
  if (busy) busy->show();
  if (book) {
    QCoro::Task<bool> changing = book->changeNote(id, note);
    co_await changing;
  }
  close(QVariant(true));
}

// Sets the password, or removes it when `password` is empty. The dialog closes after a failure
// too: success is told by the toast and by the value passed to `close`.
QCoro::Task<> submitSharedPassword(WindowContext* owner, QPointer<AddressBookModel> book, QString bookName, QString id,
                                   QString password, std::function<void(QVariant)> close,
                                   QPointer<QProgressBar> busy) {
  if (busy) busy->show();
  bool changed = false;
  if (book) {
    QCoro::Task<bool> changing = book->changeSharedPassword(bookName, id, password);
    changed = co_await changing;
  }
  if (busy) busy->hide();
  if (changed) showToast(*owner, translated(*owner, "Successful"));
  close(QVariant(changed));
}

}  // namespace

// Resolves once the dialog has closed: true after OK has waited for `onSubmit`, false for Cancel
// or when showing gives no value. The model is read before the first suspension and not kept, so
// saving is left entirely to `onSubmit`.
QCoro::Task<bool> editAbTagDialog(WindowContext& window, AddressBookModel& model, QStringList chosen,
                                  std::function<QCoro::Task<>(QStringList tags)> onSubmit) {
  WindowContext* owner = &window;
  auto state = std::make_shared<TagDialogState>();
  state->chosen = chosen;
  state->choices = model.currentAbTags();
  for (const QString& tag : state->choices) {
    // The cast keeps the low 32 bits even if the number is negative, and fromRgba keeps the alpha
    // that QColor's QRgb constructor would drop: 0x80FF0000 stays half-transparent red.
    state->colours[tag] = QColor::fromRgba(QRgb(quint32(model.getCurrentAbTagColor(tag))));
  }
  QCoro::Task<BridgeResult<QVariant>> showing =
      OverlayDialogManager::of(window).show([owner, state, onSubmit](DialogHandle handle) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* grid = new QWidget(content);
        grid->setObjectName("abEditTagChips");
        auto* lines = new QVBoxLayout(grid);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        // Must come before fillChips, which returns at once while the grid is null.
        state->grid = grid;
        fillChips(owner, state);
        column->addWidget(grid);
        QProgressBar* busy = thinBusyBar(content);
        busy->setObjectName("abEditTagProgress");
        busy->setAccessibleName(translated(*owner, "Edit Tag"));
        column->addWidget(busy);
        QPointer<QProgressBar> busyRef(busy);
        auto close = handle.close;
        auto submit = [state, onSubmit, close, busyRef] {
          // The task is not awaited here; it runs on after the handler returns and closes the
          // dialog itself.
          QCoro::Task<> submitting = submitTags(onSubmit, state->chosen, close, busyRef);
        };
        auto cancel = [close] { close(QVariant(false)); };
        return frame(iconTitle(":/assets/edit.svg", translated(*owner, "Edit Tag")), content,
                     {button(*owner, "Cancel", {}, true, cancel), button(*owner, "OK", {}, false, submit)}, submit,
                     cancel, handle.parent, "abEditTag");
      });
  const BridgeResult<QVariant> closed = co_await showing;
  // The result is tested before its value is read, so a failed show counts as not submitted.
  co_return closed && closed.value().toBool();
}

// Decides where peers can go without touching the interface. `direct` means that no choice is
// needed; otherwise `choices` lists the books and `selection` is the one to start with. With
// writable books "Mine" and "Team" and "Mine" current, the book tab offers just "Team", while
// another tab offers both and starts on "Mine".
AddToAbTargets addToAbTargets(const AddressBookModel& model, bool onBookTab) {
  AddToAbTargets targets;
  const QString current = model.currentBookName.value();
  if (model.books.value().size() == 1 && model.current().isPersonal()) {
    targets.direct = true;
    targets.selection = model.current().name();
    return targets;
  }
  targets.choices = model.addressBooksCanWrite();
  // On the book tab the peers come from the current book, so adding them to it again is not
  // offered.
  if (onBookTab) targets.choices.removeAll(current);
  targets.selection = current;
  if (!targets.choices.contains(targets.selection)) {
    // The current book may be read-only or just removed from the list, so the first choice takes
    // its place. With no choices the selection is empty, and the caller must check for that.
    targets.selection = targets.choices.isEmpty() ? QString() : targets.choices.first();
  }
  return targets;
}

// Makes the records to store in another book, leaving out each peer's password and hash so that
// they are not carried along. The peers themselves are not changed.
QList<QJsonObject> peersForAnotherBook(const std::vector<Peer>& peers) {
  QList<QJsonObject> records;
  for (const Peer& peer : peers) {
    QJsonObject record = peer.toJson();
    record.remove("password");
    record.remove("hash");
    records.append(record);
  }
  return records;
}

// Adds at once when there is a single personal book, does nothing when no book can take the peers,
// and otherwise asks. The task waits for the add in the first case, but in the last it ends
// without waiting for the dialog to close.
QCoro::Task<> addPeersToAbDialog(WindowContext& window, AddressBookModel& model, std::vector<Peer> peers,
                                 bool onBookTab) {
  WindowContext* owner = &window;
  QPointer<AddressBookModel> book(&model);
  const QList<QJsonObject> records = peersForAnotherBook(peers);
  const AddToAbTargets targets = addToAbTargets(model, onBookTab);
  if (targets.direct) {
    QCoro::Task<bool> adding = addToBook(owner, book, records, targets.selection);
    co_await adding;
    co_return;
  }
  if (targets.choices.isEmpty()) {
    qDebug().noquote() << "no address book to add peers to, should not happen";
    co_return;
  }
  // Holds the book's real name while the combo box shows translated ones. The combo's handlers
  // write it and submit reads it.
  auto selection = std::make_shared<QString>(targets.selection);
  QStringList shown;
  // Runs parallel to `targets.choices`: the same index means the same book in both, which filling
  // the combo box relies on.
  for (const QString& name : targets.choices) shown.append(model.translatedName(name));
  QCoro::Task<BridgeResult<QVariant>> showing = OverlayDialogManager::of(window).show(
      [owner, book, records, targets, shown, selection](DialogHandle handle) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* books = new QComboBox(content);
        books->setObjectName("abAddToBook");
        books->setAccessibleName(translated(*owner, "Add to address book"));
        books->setEditable(true);
        // The box is editable for searching; without this, pressing Enter would add the typed text
        // as a new entry.
        books->setInsertPolicy(QComboBox::NoInsert);
        for (int i = 0; i < targets.choices.size(); ++i) books->addItem(shown[i], targets.choices[i]);
        auto* completer = new QCompleter(shown, books);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Matches anywhere in the name, so "eam" finds "Team".
        completer->setFilterMode(Qt::MatchContains);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        books->setCompleter(completer);
        // The index is valid: the choices are not empty here, and addToAbTargets makes sure the
        // selection is one of them.
        books->setCurrentIndex(int(targets.choices.indexOf(*selection)));
        QObject::connect(books, &QComboBox::activated, books, [books, selection](int index) {
          if (index >= 0) *selection = books->itemData(index).toString();
        });
        // Typing a listed name in full chooses that book, as picking it would.
        QObject::connect(books, &QComboBox::editTextChanged, books, [books, selection](const QString& text) {
          const int index = books->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
          if (index >= 0) *selection = books->itemData(index).toString();
        });
        column->addWidget(books);
        QProgressBar* busy = thinBusyBar(content);
        busy->setObjectName("abAddToBookProgress");
        busy->setAccessibleName(translated(*owner, "Add to address book"));
        column->addWidget(busy);
        QPointer<QProgressBar> busyRef(busy);
        QPointer<QComboBox> booksRef(books);
        auto close = handle.close;
        auto submit = [owner, book, records, selection, booksRef, busyRef, close] {
          if (!booksRef || !book) return;
          const QString text = booksRef->currentText();
          // Half-typed text leaves the earlier selection in place, so the two are compared before
          // anything is sent. After "Team" is edited to "Tea" the selection is still "Team", the
          // texts differ, and the dialog stays open with an error.
          if (text != book->translatedName(*selection)) {
            ToastOptions red;
            red.error = true;
            showToast(*owner, "illegal address book name: " + text, red);
            return;
          }
          QCoro::Task<> adding = submitAdd(owner, book, records, *selection, close, busyRef);
        };
        auto cancel = [close] { close(QVariant()); };
        return frame(iconTitle("\u25A4", translated(*owner, "Add to address book")), content,
                     {button(*owner, "Cancel", ":/assets/close.svg", true, cancel),
                      button(*owner, "OK", ":/assets/check.svg", false, submit)},
                     submit, cancel, handle.parent, "abAddPeersTo");
      });
}

// Returns without waiting for the dialog, which works on through its handlers. The note is read
// from the model before the dialog is built.
void editAbPeerNoteDialog(WindowContext& window, AddressBookModel& model, const QString& id) {
  WindowContext* owner = &window;
  QPointer<AddressBookModel> book(&model);
  const QString note = model.getPeerNote(id);
  QCoro::Task<BridgeResult<QVariant>> showing =
      OverlayDialogManager::of(window).show([owner, book, id, note](DialogHandle handle) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new QLabel(translated(*owner, "Note"), content));
        auto* field = new QPlainTextEdit(content);
        field->setObjectName("abNoteText");
        field->setAccessibleName(translated(*owner, "Note"));
        // Cut before the handler below is connected, so the field starts within the limit.
        field->setPlainText(note.left(kNoteLimit));
        const int line = field->fontMetrics().lineSpacing();
        // Frame and document margin on both sides. With a frame of 1, a margin of 4 and lines of
        // 16 this is 10, so the field grows from 26 for one line to 58 for three.
        const int frameRoom = 2 * (field->frameWidth() + int(field->document()->documentMargin()));
        field->setMinimumHeight(line + frameRoom);
        field->setMaximumHeight(3 * line + frameRoom);
        QPointer<QPlainTextEdit> fieldRef(field);
        QObject::connect(field, &QPlainTextEdit::textChanged, field, [fieldRef] {
          // A paste beyond the limit is cut to it.
          if (fieldRef && fieldRef->toPlainText().size() > kNoteLimit) {
            // This fires textChanged again, but the text is then exactly at the limit and the
            // nested call does nothing.
            fieldRef->setPlainText(fieldRef->toPlainText().left(kNoteLimit));
            // Setting the text puts the cursor back at the start, so it is moved to where typing
            // would go on.
            fieldRef->moveCursor(QTextCursor::End);
          }
        });
        column->addWidget(field);
        QProgressBar* busy = thinBusyBar(content);
        busy->setObjectName("abNoteProgress");
        busy->setAccessibleName(translated(*owner, "Edit note"));
        column->addWidget(busy);
        QPointer<QProgressBar> busyRef(busy);
        auto close = handle.close;
        auto submit = [book, id, fieldRef, close, busyRef] {
          if (!fieldRef) return;
          QCoro::Task<> changing = submitNote(book, id, fieldRef->toPlainText(), close, busyRef);
        };
        auto cancel = [close] { close(QVariant()); };
        focusSoon(field);
        return frame(iconTitle(":/assets/edit.svg", translated(*owner, "Edit note")), content,
                     {button(*owner, "Cancel", {}, true, cancel), button(*owner, "OK", {}, false, submit)}, submit,
                     cancel, handle.parent, "abEditNote");
      });
}

// Sets, changes or removes the password of one peer in the named book. Whether the peer already
// has one decides the title and whether Remove is offered; a current book that is not personal
// adds the sharing warning. What is needed from `peer` is copied first, as the handlers run after
// this call has returned.
void setSharedAbPasswordDialog(WindowContext& window, AddressBookModel& model, const QString& bookName,
                               const Peer& peer) {
  WindowContext* owner = &window;
  QPointer<AddressBookModel> book(&model);
  const QString id = peer.id;
  const bool hasPassword = !peer.password.isEmpty();
  const bool shared = !model.current().isPersonal();
  QCoro::Task<BridgeResult<QVariant>> showing = OverlayDialogManager::of(window).show(
      [owner, book, bookName, id, hasPassword, shared](DialogHandle handle) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        PasswordView::Options fieldOptions;
        fieldOptions.autoFocus = true;
        auto* field = new PasswordView(*owner, fieldOptions, content);
        field->setObjectName("abSharedPassword");
        field->lineEdit()->setObjectName("abSharedPasswordText");
        column->addWidget(field);
        if (shared) {
          auto* warning = new QWidget(content);
          warning->setObjectName("abSharedPasswordWarning");
          auto* row = new QHBoxLayout(warning);
          row->setContentsMargins(0, 0, 0, 0);
          auto* icon = new QLabel(warning);
          icon->setPixmap(svgPixmap(":/assets/info.svg", QSize(16, 16), svgColor(QColor(0xFF, 0xBF, 0x00))));
          row->addWidget(icon, 0, Qt::AlignTop);
          auto* text = new QLabel(translated(*owner, "share_warning_tip"), warning);
          text->setWordWrap(true);
          QFont small = text->font();
          small.setPointSizeF(small.pointSizeF() * 0.85);
          text->setFont(small);
          row->addWidget(text, 1);
          column->addWidget(warning);
        }
        QProgressBar* busy = thinBusyBar(content);
        busy->setObjectName("abSharedPasswordProgress");
        busy->setAccessibleName(translated(*owner, hasPassword ? "Change Password" : "Set shared password"));
        column->addWidget(busy);
        QPointer<QProgressBar> busyRef(busy);
        QPointer<PasswordView> fieldRef(field);
        auto close = handle.close;
        // Used by both OK and Remove, where an empty password stands for removal.
        auto change = [owner, book, bookName, id, close, busyRef](const QString& password) {
          QCoro::Task<> changing = submitSharedPassword(owner, book, bookName, id, password, close, busyRef);
        };
        auto submit = [fieldRef, change] {
          // An empty field must not get through, since it would remove the password. Disabling OK
          // does not cover this alone, because the dialog's own submit does not go through the
          // button.
          if (!fieldRef || fieldRef->text().isEmpty()) return;
          change(fieldRef->text());
        };
        auto cancel = [close] { close(QVariant()); };
        std::vector<QPushButton*> actions{button(*owner, "Cancel", ":/assets/close.svg", true, cancel)};
        if (hasPassword) {
          DialogButtonOptions red;
          red.icon = ":/assets/delete.svg";
          red.style = "background: #E53935; color: white;";
          QPushButton* remove = dialogButton(*owner, "Remove", [change] { change(QString()); }, red);
          remove->setObjectName("Remove");
          actions.push_back(remove);
        }
        QPushButton* ok = button(*owner, "OK", ":/assets/check.svg", false, submit);
        // The field starts empty and textChanged fires just on a change, so the starting state has
        // to be set by hand.
        ok->setEnabled(false);
        QPointer<QPushButton> okRef(ok);
        QObject::connect(field->lineEdit(), &QLineEdit::textChanged, ok, [okRef](const QString& text) {
          if (okRef) okRef->setEnabled(!text.isEmpty());
        });
        actions.push_back(ok);
        return frame(iconTitle(":/assets/password.svg",
                               translated(*owner, hasPassword ? "Change Password" : "Set shared password")),
                     content, std::move(actions), submit, cancel, handle.parent, "abSharedPasswordDialog");
      });
}

// Shows the given text with a single OK button; submitting and cancelling both simply close it.
void abExistInDialog(WindowContext& window, const QString& books) {
  WindowContext* owner = &window;
  QCoro::Task<BridgeResult<QVariant>> showing =
      OverlayDialogManager::of(window).show([owner, books](DialogHandle handle) -> QWidget* {
        auto* text = new QLabel(books);
        text->setObjectName("abExistInText");
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto close = handle.close;
        auto done = [close] { close(QVariant()); };
        return frame(iconTitle(":/assets/info.svg", translated(*owner, "Exist in")), text,
                     {button(*owner, "OK", ":/assets/check.svg", false, done)}, done, done, handle.parent,
                     "abExistIn");
      });
}

namespace {

// A separate coroutine, so that the book, ids and tags are copied into its own frame. The lambdas
// that call it are ordinary functions returning its task; were they coroutines, their captures
// would be lost if the lambda were destroyed during the wait.
QCoro::Task<> setPeerTags(QPointer<AddressBookModel> book, QStringList ids, QStringList tags) {
  if (!book) co_return;
  QCoro::Task<bool> changing = book->changeTagForPeers(ids, tags);
  co_await changing;
}

}  // namespace

// Returns a handler that can be kept after this call. It checks the book each time and ignores
// actions that have no dialog here.
std::function<void(const PeerMenuItem&, const Peer&)> abCardDialogActions(WindowContext& window,
                                                                         AddressBookModel& model) {
  WindowContext* owner = &window;
  QPointer<AddressBookModel> book(&model);
  return [owner, book](const PeerMenuItem& item, const Peer& peer) {
    if (!book) return;
    switch (item.action) {
      case PeerAction::sharedPassword:
        setSharedAbPasswordDialog(*owner, *book, book->currentBookName.value(), peer);
        break;
      case PeerAction::editTag: {
        const QStringList ids{peer.id};
        // Starts with the peer's present tags chosen. The returned result is not awaited, since
        // the card has nothing to do after it.
        QCoro::Task<bool> editing = editAbTagDialog(
            *owner, *book, book->getPeerTags(peer.id),
            [book, ids](QStringList tags) -> QCoro::Task<> { return setPeerTags(book, ids, tags); });
        break;
      }
      case PeerAction::editNote:
        editAbPeerNoteDialog(*owner, *book, peer.id);
        break;
      case PeerAction::existIn:
        // For this action the text to show arrives in the item's `loginMethod` field.
        abExistInDialog(*owner, item.loginMethod);
        break;
      default:
        break;
    }
  };
}

// Fills in the hooks that are still empty, so those the caller has already set are kept. `tabs` is
// held by plain pointer and must outlive the hooks.
void fillAddressBookDialogHooks(WindowContext& window, AddressBookModel& model, const PeerTabModel& tabs,
                                PeerTabPageHooks& hooks) {
  WindowContext* owner = &window;
  QPointer<AddressBookModel> book(&model);
  const PeerTabModel* tabModel = &tabs;
  // Read at each call and not once here, since the user can switch tabs after the hooks are set.
  auto onBookTab = [tabModel] { return tabModel->currentTab() == int(PeerTabIndex::ab); };
  // Copied now, so `loggedIn` must be set before this call; a later replacement is not seen. An
  // empty one counts as not signed in.
  std::function<bool()> loggedIn = hooks.cards.loggedIn;
  auto signedIn = [loggedIn] { return loggedIn && loggedIn(); };
  if (!hooks.cards.addToAb) {
    hooks.cards.addToAb = [owner, book, onBookTab](std::vector<Peer> peers) {
      if (!book) return;
      QCoro::Task<> adding = addPeersToAbDialog(*owner, *book, std::move(peers), onBookTab());
    };
  }
  if (!hooks.canAddToAb) {
    hooks.canAddToAb = [book, onBookTab, signedIn] {
      if (!book || !signedIn()) return false;
      QStringList targets = book->addressBooksCanWrite();
      // Leaves out the current book just as addToAbTargets does. If the one writable book is
      // current, its own tab offers no adding, while other tabs do.
      if (onBookTab()) targets.removeAll(book->currentBookName.value());
      return !targets.isEmpty();
    };
  }
  if (!hooks.editTags) {
    hooks.editTags = [owner, book](QStringList ids) -> QCoro::Task<bool> {
      // The hook has to return a task even without a book, so a small coroutine gives one that has
      // finished with false. It captures nothing, so the lambda may go away at once.
      if (!book) return []() -> QCoro::Task<bool> { co_return false; }();
      // Starts with no tag chosen, because the peers may have different tags, unlike the single
      // card above.
      return editAbTagDialog(*owner, *book, {},
                             [book, ids](QStringList tags) -> QCoro::Task<> { return setPeerTags(book, ids, tags); });
    };
  }
  if (!hooks.canEditTags) {
    hooks.canEditTags = [book, onBookTab, signedIn] {
      // Tags belong to the current book, so editing needs its tab in front and at least one tag to
      // choose from.
      return book && signedIn() && onBookTab() && !book->currentAbTags().isEmpty();
    };
  }
}

}  // namespace vantor::ui
