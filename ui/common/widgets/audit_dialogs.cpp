#include "ui/common/widgets/audit_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include "ui/common/http_headers.h"
#include "ui/common/http_service.h"
#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr char kAskOption[] = "allow-ask-for-note";
constexpr Millis kUpdateLimit{6000};
constexpr int kConnEndWidth = 350;
constexpr int kNoteHeight = 120;

void note(const QString& line) { qDebug().noquote() << line; }

bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// The ask-again row: a tap anywhere on it toggles the box.
class ToggleRow : public QWidget {
 public:
  ToggleRow(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->toggle();
  }

 private:
  QCheckBox* box_;
};

// What the end-of-connection dialog's buttons share while it is open.
struct ConnEndState {
  WindowContext* window = nullptr;
  QUuid sessionId;
  bool closing = false;
  bool askAgain = false;
  bool optionFixed = false;
  bool inProgress = false;
  QPointer<NoteTextField> field;
  QPointer<QProgressBar> progress;
  std::vector<QPointer<QPushButton>> busyDisabled;
  std::function<void(QVariant)> close;
};

// Sends the note (when there is one, for at most 6 s) and stores the ask-again choice; false when
// a save already runs.
QCoro::Task<bool> save(std::shared_ptr<ConnEndState> state) {
  if (state->inProgress) co_return false;
  state->inProgress = true;
  if (state->progress) state->progress->show();
  for (const QPointer<QPushButton>& button : state->busyDisabled)
    if (button) button->setEnabled(false);
  WindowContext& window = *state->window;
  QPointer<WindowContext> alive(&window);
  const QString text = state->field ? state->field->toPlainText() : QString();
  if (!text.isEmpty()) {
    QString guid;
    if (bridge::Bridge* core = window.bridge()) {
      const BridgeResult<QString> read = core->sessionGetAuditGuid(state->sessionId);
      if (read) guid = read.value();
    }
    QCoro::Task<std::optional<bool>> updating =
        withTimeout(window.clock(), kUpdateLimit, [](WindowContext& w, QString g, QString n) -> QCoro::Task<bool> {
          QCoro::Task<> update = updateAuditNoteByGuid(w, g, n);
          co_await update;
          co_return true;
        }(window, guid, text));
    const std::optional<bool> done = co_await updating;
    if (!alive) co_return false;
    if (!done) note("updateAuditNoteByGuid timeout after 6s");
  }
  if (!state->optionFixed) {
    QCoro::Task<BridgeResult<bridge::Unit>> storing = mainSetLocalBoolOption(window, kAskOption, state->askAgain);
    co_await storing;
  }
  co_return true;
}

QWidget* buildConnEnd(WindowContext& window, std::shared_ptr<ConnEndState> state, const ConnEndMessage& message,
                      std::function<void(bool)> reconnect, QWidget* parent) {
  auto* content = new QWidget;
  content->setFixedWidth(kConnEndWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(msgboxContent(window, message.type, message.title, message.text));
  std::weak_ptr<ConnEndState> weak = state;
  auto cancel = [weak] {
    std::shared_ptr<ConnEndState> s = weak.lock();
    if (s && !s->inProgress) s->close(QVariant(true));
  };
  state->field = buildNoteTextField(window, cancel);
  state->field->setFixedHeight(kNoteHeight);
  column->addWidget(state->field);
  if (!state->optionFixed) {
    auto* box = new QCheckBox;
    box->setChecked(state->askAgain);
    box->setAccessibleName(translated(window, "note-at-conn-end-tip"));
    QObject::connect(box, &QCheckBox::toggled, box, [weak](bool on) {
      if (std::shared_ptr<ConnEndState> s = weak.lock()) s->askAgain = on;
    });
    auto* row = new ToggleRow(box, content);
    row->setObjectName("ask-again");
    row->setAccessibleName(translated(window, "note-at-conn-end-tip"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(box);
    auto* tip = new QLabel(translated(window, "note-at-conn-end-tip"));
    QFont small = tip->font();
    small.setPointSize(13);
    tip->setFont(small);
    tip->setWordWrap(true);
    line->addWidget(tip, 1);
    column->addWidget(row);
  }
  state->progress = new QProgressBar;
  state->progress->setRange(0, 0);
  state->progress->setTextVisible(false);
  state->progress->hide();
  column->addWidget(state->progress);

  // Each button: save first where it should, then close with its result, then its follow-up.
  auto saving = [weak](bool result, std::function<void()> then) {
    return [weak, result, then] {
      std::shared_ptr<ConnEndState> s = weak.lock();
      if (!s || s->inProgress) return;
      [](std::shared_ptr<ConnEndState> s, bool result, std::function<void()> then) -> QCoro::Task<> {
        QCoro::Task<bool> saved = save(s);
        if (!co_await saved) co_return;
        s->close(QVariant(result));
        if (then) then();
      }(s, result, then);
    };
  };
  std::vector<QPushButton*> actions;
  auto add = [&](const QString& label, std::function<void()> press, bool outlined, bool disabledWhileBusy) {
    QPushButton* button = dialogButton(window, label, press, outlined ? DialogButtonOptions::outlined() : DialogButtonOptions{});
    button->setObjectName(label);
    if (disabledWhileBusy) state->busyDisabled.emplace_back(button);
    actions.push_back(button);
  };
  const std::function<void()> ok = saving(false, {});
  add("OK", ok, false, true);
  if (message.type == "relay-hint" || message.type == "relay-hint2")
    add("Retry", saving(true, [reconnect] { reconnect(false); }), true, false);
  if (message.type == "relay-hint2") add("Connect via relay", saving(true, [reconnect] { reconnect(true); }), true, false);
  if (state->closing) add("Cancel", cancel, true, true);

  CustomAlertDialog::Options alert;
  alert.content = content;
  alert.actions = actions;
  alert.onSubmit = ok;
  alert.onCancel = cancel;
  alert.contentBoxWidth = kConnEndWidth;
  auto* dialog = new CustomAlertDialog(alert, parent);
  state->field->setFocus();
  return dialog;
}

}  // namespace

// ---- the note field -----------------------------------------------------------------------------

NoteTextField::NoteTextField(WindowContext& window, std::function<void()> onEscape, QWidget* parent)
    : QPlainTextEdit(parent), onEscape_(std::move(onEscape)) {
  setObjectName("note");
  setPlaceholderText(translated(window, "input note here"));
  setAccessibleName(translated(window, "input note here"));
  setTabChangesFocus(true);
  setMinimumHeight(fontMetrics().lineSpacing() * 5 + 2 * frameWidth() + 8);
  connect(this, &QPlainTextEdit::textChanged, this, &NoteTextField::clip);
}

void NoteTextField::clip() {
  const QString text = toPlainText();
  if (text.size() <= kAuditNoteMaxLength) return;
  // What went over is what was just typed or pasted before the caret.
  const int caret = textCursor().position();
  const int over = static_cast<int>(text.size()) - kAuditNoteMaxLength;
  const int start = std::max(0, caret - over);
  QString kept = text;
  kept.remove(start, caret - start);
  kept.truncate(kAuditNoteMaxLength);
  const QSignalBlocker quiet(this);
  setPlainText(kept);
  QTextCursor cursor = textCursor();
  cursor.setPosition(std::min<int>(start, static_cast<int>(kept.size())));
  setTextCursor(cursor);
}

void NoteTextField::keyPressEvent(QKeyEvent* event) {
  if (isEnterKey(event->key())) {
    QTextCursor cursor = textCursor();
    const int at = cursor.selectionStart();
    cursor.clearSelection();
    cursor.setPosition(at);
    if (toPlainText().size() < kAuditNoteMaxLength) cursor.insertText("\n");
    setTextCursor(cursor);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    if (onEscape_) onEscape_();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void NoteTextField::keyReleaseEvent(QKeyEvent* event) {
  if (isEnterKey(event->key()) || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyReleaseEvent(event);
}

NoteTextField* buildNoteTextField(WindowContext& window, std::function<void()> onEscape, QWidget* parent) {
  return new NoteTextField(window, std::move(onEscape), parent);
}

// ---- whether to ask -----------------------------------------------------------------------------

bool allowAskForNoteAtEndOfConnection(WindowContext& window, QUuid sessionId, bool closing) {
  bridge::Bridge* core = window.bridge();
  if (!core) return false;
  const BridgeResult<bool> on = mainGetLocalBoolOptionSync(window, kAskOption);
  if (!on || !on.value()) return false;
  const BridgeResult<QString> server = core->sessionGetAuditServerSync(sessionId, "conn");
  if (!server || server.value().isEmpty()) return false;
  const BridgeResult<QString> guid = core->sessionGetAuditGuid(sessionId);
  if (!guid || guid.value().isEmpty()) return false;
  const BridgeResult<QString> last = core->sessionGetLastAuditNote(sessionId);
  if (!last || !last.value().isEmpty()) return false;
  if (!closing) return true;
  const BridgeResult<bool> ends = core->willSessionCloseCloseSession(sessionId);
  return ends && ends.value();
}

bool allowAskForNoteAtEndOfConnection(const FFI* session, bool closing) {
  return session && allowAskForNoteAtEndOfConnection(session->window(), session->sessionId(), closing);
}

// ---- the end-of-connection dialog ---------------------------------------------------------------

namespace {

QCoro::Task<bool> askConnEndNote(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs,
                                 std::optional<ConnEndMessage> message,
                                 std::function<void(bool forceRelay)> reconnect) {
  const bool closing = !message.has_value();
  if (!allowAskForNoteAtEndOfConnection(window, sessionId, closing)) co_return false;
  dialogs.dismissAll();
  auto state = std::make_shared<ConnEndState>();
  state->window = &window;
  state->sessionId = sessionId;
  state->closing = closing;
  const BridgeResult<bool> askAgain = mainGetLocalBoolOptionSync(window, kAskOption);
  state->askAgain = askAgain && askAgain.value();
  const BridgeResult<bool> fixed = isOptionFixed(window, kAskOption);
  state->optionFixed = fixed && fixed.value();
  const ConnEndMessage shown = message.value_or(ConnEndMessage{"info", "Close", "Are you sure to close the connection?"});
  if (!reconnect) {
    QPointer<WindowContext> alive(&window);
    reconnect = [alive, sessionId](bool forceRelay) {
      if (alive && alive->bridge())
        QCoro::Task<BridgeResult<bridge::Unit>> again = alive->bridge()->sessionReconnect(sessionId, forceRelay);
    };
  }
  // The user's own close of a tab is asked where the user looks (the selected tab of the
  // window), also when the tab closing is another; a connection's end shows over its own tab.
  DialogOptions where;
  if (closing) where.overlay = OverlayDialogManager::of(window).overlay();
  QCoro::Task<BridgeResult<QVariant>> showing = dialogs.show(
      [&window, state, shown, reconnect](DialogHandle handle) -> QWidget* {
        state->close = handle.close;
        return buildConnEnd(window, state, shown, reconnect, handle.parent);
      },
      std::move(where));
  const BridgeResult<QVariant> result = co_await showing;
  if (!result) {
    note("Failed to show audit dialog: " + result.error().message);
    co_return false;
  }
  co_return result.value().isValid() && result.value().toBool();
}

}  // namespace

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(WindowContext& window, QUuid sessionId,
                                                      std::optional<ConnEndMessage> message,
                                                      std::function<void(bool forceRelay)> reconnect) {
  // The session's dialogs, as its own view of the window's manager sees them: closing them
  // leaves the other tabs' dialogs open. Only the id is at hand here, and the dialogs belong to
  // the id; the view lives as long as the dialog is waited for.
  OverlayDialogManager dialogs(OverlayDialogManager::of(window), sessionId.toString(QUuid::WithoutBraces));
  QCoro::Task<bool> asking = askConnEndNote(window, sessionId, dialogs, std::move(message), std::move(reconnect));
  co_return co_await asking;
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(std::shared_ptr<FFI> session,
                                                      std::optional<ConnEndMessage> message) {
  if (!session) co_return false;
  std::weak_ptr<FFI> weak = session;
  WindowContext& window = session->window();
  const QUuid sessionId = session->sessionId();
  // The session's view is used until the dialog shows, before the first wait; the session is
  // held that long and no longer, as it may go while the note is asked for.
  QCoro::Task<bool> asking = askConnEndNote(window, sessionId, session->dialogManager(), std::move(message),
                                            [weak, sessionId](bool forceRelay) {
                                              if (std::shared_ptr<FFI> held = weak.lock())
                                                held->ffiModel().reconnect(sessionId, forceRelay);
                                            });
  session.reset();
  co_return co_await asking;
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(std::shared_ptr<FFI> session) {
  QCoro::Task<bool> asking = showConnEndAuditDialogCloseCanceled(std::move(session), std::nullopt);
  co_return co_await asking;
}

// ---- the update ---------------------------------------------------------------------------------

QCoro::Task<> updateAuditNoteByGuid(WindowContext& window, QString guid, QString noteText) {
  note("Updating audit note for GUID: " + guid + ", note: " + noteText);
  QPointer<WindowContext> alive(&window);
  bridge::Bridge* core = window.bridge();
  if (!core) {
    note("Error updating audit note: the window has no bridge");
    co_return;
  }
  QCoro::Task<BridgeResult<QString>> asking = core->mainGetApiServer();
  const BridgeResult<QString> server = co_await asking;
  if (!alive) co_return;
  if (!server) {
    note("Error updating audit note: " + server.error().message);
    co_return;
  }
  if (server.value().isEmpty()) {
    note("API server is empty, cannot update audit note");
    co_return;
  }
  BridgeResult<HttpHeaders> headers = getHttpHeaders(window);
  if (!headers) {
    note("Error updating audit note: " + headers.error().message);
    co_return;
  }
  HttpHeaders sent = std::move(headers).value();
  sent["Content-Type"] = "application/json";
  const QString body =
      QString::fromUtf8(QJsonDocument(QJsonObject{{"guid", guid}, {"note", noteText}}).toJson(QJsonDocument::Compact));
  QCoro::Task<BridgeResult<HttpResponse>> putting = http::put(window, server.value() + "/api/audit", sent, body);
  const BridgeResult<HttpResponse> response = co_await putting;
  if (!response) {
    note("Error updating audit note: " + response.error().message);
  } else if (response.value().statusCode == 200) {
    note("Successfully updated audit note for GUID: " + guid);
  } else {
    note("Failed to update audit note. Status: " + QString::number(response.value().statusCode) +
         ", Body: " + response.value().body);
  }
}

// ---- closing a session page ---------------------------------------------------------------------

QCoro::Task<> clientClose(QUuid sessionId, std::shared_ptr<FFI> session) {
  if (!session) co_return;
  std::weak_ptr<FFI> weak = session;
  WindowContext& window = session->window();
  auto closeConnection = [weak] {
    if (std::shared_ptr<FFI> held = weak.lock()) held->ffiModel().closeConnection(held->id());
  };
  if (allowAskForNoteAtEndOfConnection(session.get(), true)) {
    QCoro::Task<bool> asking = showConnEndAuditDialogCloseCanceled(std::move(session), std::nullopt);
    if (!co_await asking) closeConnection();
    co_return;
  }
  MsgBoxRequest request;
  request.sessionId = sessionId.toString(QUuid::WithoutBraces);
  request.type = "info";
  request.title = "Close";
  request.text = "Are you sure to close the connection?";
  request.closeConnection = closeConnection;
  msgBox(window, session->dialogManager(), std::move(request));
}

// ---- the in-session note ------------------------------------------------------------------------

void showAuditDialog(FFI& ffi) {
  WindowContext& window = ffi.window();
  const QUuid sessionId = ffi.sessionId();
  bridge::Bridge* core = window.bridge();
  if (!core) return;
  const BridgeResult<QString> last = core->sessionGetLastAuditNote(sessionId);
  const QString initial = last ? last.value() : QString();
  QPointer<WindowContext> alive(&window);
  QCoro::Task<BridgeResult<QVariant>> shown = ffi.dialogManager().show(
      [&window, alive, sessionId, initial](DialogHandle handle) -> QWidget* {
        auto field = std::make_shared<QPointer<NoteTextField>>();
        auto close = [handle] { handle.close(QVariant()); };
        auto submit = [alive, sessionId, field, handle] {
          const QString text = *field ? (*field)->toPlainText() : QString();
          if (alive && alive->bridge())
            QCoro::Task<BridgeResult<bridge::Unit>> sending = alive->bridge()->sessionSendNote(sessionId, text);
          handle.close(QVariant());
        };
        NoteTextField* note = buildNoteTextField(window, close);
        note->setPlainText(initial);
        note->moveCursor(QTextCursor::End);
        note->setFixedSize(250, kNoteHeight);
        *field = note;
        QPushButton* cancel = dialogButton(window, "Cancel", close, DialogButtonOptions::outlined());
        cancel->setObjectName("Cancel");
        QPushButton* ok = dialogButton(window, "OK", submit);
        ok->setObjectName("OK");
        CustomAlertDialog::Options alert;
        alert.title = translated(window, "Note");
        alert.content = note;
        alert.actions = {cancel, ok};
        alert.onSubmit = submit;
        alert.onCancel = close;
        auto* dialog = new CustomAlertDialog(alert, handle.parent);
        note->setFocus();
        return dialog;
      });
}

}  // namespace vantor::ui
