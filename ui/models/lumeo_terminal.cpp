/*
 * Passes the remote program's bytes to the screen and acts on what the screen calls back with:
 * answers to send, commands it leaves to others, scrollback cuts and changes. User input leaves
 * through `onOutput`, text and mouse reports directly, keys by way of the screen that encodes
 * them. A clipboard command passes its checks in a fixed order, from form and permission to
 * selection and payload, before a coroutine writes it. That coroutine may finish after the
 * terminal is gone.
 */
#include "ui/models/lumeo_terminal.h"

#include <QByteArray>
#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

namespace vantor::ui {

namespace {
// An empty selection matches too; `handlePrivateOsc` treats it like "c".
const QRegularExpression& osc52Selection() {
  // The whole text: "$" alone would also match before a final line break.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[cpqs0-7]*"));
  return pattern;
}
}  // namespace

// `screen_` is declared last, so the functions its callbacks reach exist before it and outlive it.
// A negative line count becomes 0 first, since converted to size_t it would turn into a huge one.
LumeoTerminal::LumeoTerminal(PermissionFn permission, WriterFn writer, TextFn onBlocked, TextFn onSucceeded,
                             int scrollbackLines)
    : permission_(std::move(permission)),
      writer_(std::move(writer)),
      onBlocked_(std::move(onBlocked)),
      onSucceeded_(std::move(onSucceeded)),
      screen_(24, 80, static_cast<size_t>(std::max(scrollbackLines, 0)),
              VtermScreen::Callbacks{
                  [this](std::string_view bytes) {
                    if (onOutput) onOutput(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
                  },
                  [this](std::string_view body) {
                    // "52;selection;payload": the code, then the arguments.
                    QStringList parts = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).split(';');
                    // Splitting gives at least one part even for an empty body, so there is a
                    // first one to take. "52;c;aGk=" leaves the code "52" and the arguments "c"
                    // and "aGk=".
                    const QString code = parts.takeFirst();
                    handlePrivateOsc(code, parts);
                  },
                  [this] { eraseScrollbackOnly(); },
                  [this] { emit changed(); }}) {}

LumeoTerminal::~LumeoTerminal() = default;

void LumeoTerminal::write(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  writeBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void LumeoTerminal::writeBytes(const char* bytes, size_t length) { screen_.feed(bytes, length); }

void LumeoTerminal::resize(int columns, int rows, int cellWidth, int cellHeight) {
  if (columns >= 1 && rows >= 1) {
    // Raised before both uses, so the owner is told the width the screen really has. A size below
    // one cell skips the screen but is still passed on as given.
    columns = std::max(columns, VtermScreen::kMinColumns);
    screen_.resize(rows, columns);
  }
  if (onResize) onResize(columns, rows, cellWidth, cellHeight);
}

void LumeoTerminal::textInput(const QString& text) {
  if (onOutput && !text.isEmpty()) onOutput(text);
}

void LumeoTerminal::keyInput(int vtermKey, int vtermModifiers) { screen_.key(vtermKey, vtermModifiers); }

void LumeoTerminal::charInput(char32_t c, int vtermModifiers) { screen_.character(c, vtermModifiers); }

void LumeoTerminal::paste(const QString& text) {
  // The clipboard may hold what a web page put there: an ESC in it could end the bracket early and
  // have the rest run as if typed, and other controls act like keys. Only tab, line feed and
  // carriage return among them are pasted.
  QString clean;
  clean.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // The C0 controls, DEL and the C1 range, where 0x9b alone can stand for ESC [. A pasted ESC
    // [201~ loses its ESC and stays as the plain text "[201~".
    const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
    if (!control || u == u'\t' || u == u'\n' || u == u'\r') clean.append(c);
  }
  if (bracketedPasteMode()) {
    textInput(QStringLiteral("\x1b[200~") + clean + QStringLiteral("\x1b[201~"));
  } else {
    textInput(clean);
  }
}

bool LumeoTerminal::mouseInput(const TerminalMouseEvent& event) {
  // A handler replaces the default report entirely: when it returns nothing, the default is not
  // tried.
  const std::optional<QString> report =
      mouseHandler_ ? mouseHandler_->handle(event, *this) : TerminalMouseHandler::defaultReport(event, *this);
  if (!report) return false;
  textInput(*report);
  return true;
}

void LumeoTerminal::eraseScrollbackOnly() { screen_.eraseScrollbackOnly(); }

void LumeoTerminal::handlePrivateOsc(const QString& code, const QStringList& args) {
  if (code != "52") return;
  if (args.size() != 2 || !osc52Selection().match(args[0]).hasMatch()) {
    qDebug().noquote() << "[Terminal] Rejected malformed OSC 52 command";
    return;
  }
  const QString& selection = args[0];
  // Answering would send the local clipboard to the remote program, so a query is refused whatever
  // the permission.
  if (args[1] == "?") {
    qDebug().noquote() << "[Terminal] Rejected OSC 52 clipboard query";
    return;
  }
  // Asked anew for each command, so a changed setting applies to the next one; without a
  // permission function the write is denied.
  const TerminalClipboardWritePermission permission =
      permission_ ? permission_() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    qDebug().noquote() << "[Terminal] Rejected unauthorized OSC 52 write";
    return;
  }
  if (!selection.isEmpty() && !selection.contains('c')) {
    qDebug().noquote() << "[Terminal] Ignored unsupported OSC 52 selection";
    return;
  }
  // Only logs: "pc" still writes the clipboard, while "p" alone stopped above.
  if (!selection.isEmpty() && selection != QString(selection.size(), 'c')) {
    qDebug().noquote() << "[Terminal] Ignored unsupported OSC 52 selections";
  }
  // Decoded before consent is considered, so `onBlocked_` receives text that can be written as it
  // is.
  const std::optional<QString> text = decodeClipboardPayload(args[1]);
  if (!text) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    qDebug().noquote() << "[Terminal] Blocked OSC 52 write pending consent";
    if (onBlocked_) onBlocked_(*text);
    return;
  }
  // The task starts at once and runs on after this handle is dropped; its result is dealt with
  // inside the coroutine.
  QCoro::Task<> writing = writeClipboard(*text);
}

std::optional<QString> LumeoTerminal::decodeClipboardPayload(const QString& payload) const {
  // Bounds the work of decoding: 16777216 bytes need 5592406 groups of four characters, which is
  // 22369624.
  if (payload.size() > kMaxClipboardBase64) {
    qDebug().noquote() << "[Terminal] Rejected oversized OSC 52 payload";
    return std::nullopt;
  }
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  bool ascii = true;
  for (const QChar c : payload) ascii = ascii && c.unicode() < 0x80;
  if (!decoded || !ascii) {
    qDebug().noquote() << "[Terminal] Rejected malformed OSC 52 payload";
    return std::nullopt;
  }
  // The length check alone lets slightly too much through: 22369624 characters without padding
  // decode to 16777218 bytes, two over the limit.
  if (decoded.decoded.size() > kMaxClipboardBytes) {
    qDebug().noquote() << "[Terminal] Rejected oversized OSC 52 payload";
    return std::nullopt;
  }
  // Stateless makes a character cut off at the end an error instead of keeping it for a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion runs when the result becomes a QString, so `hasError` means something only
  // after this line.
  QString text = utf8.decode(decoded.decoded);
  if (utf8.hasError()) {
    qDebug().noquote() << "[Terminal] Rejected malformed OSC 52 payload";
    return std::nullopt;
  }
  return text;
}

// Takes the text by value: the caller's copy is gone once the coroutine suspends and the caller
// returns.
QCoro::Task<> LumeoTerminal::writeClipboard(QString text) {
  QPointer<LumeoTerminal> alive(this);
  const bool written = writer_ ? co_await writer_(text) : false;
  // No member may be touched after the wait until this check has passed.
  if (!alive) co_return;
  if (written) {
    if (onSucceeded_) onSucceeded_(text);
    co_return;
  }
  qDebug().noquote() << "[Terminal] OSC 52 clipboard write requires interaction";
  // A failed write, or a missing writer, ends like one pending consent: the text is handed over so
  // the user can still act on it.
  if (onBlocked_) onBlocked_(text);
}

}  // namespace vantor::ui
