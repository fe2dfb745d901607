#include "ui/models/terminal_model.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include "ui/generated_bridge/bridge.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {

namespace {

const char* typeName(const QVariant& value) { return value.metaType().name() ? value.metaType().name() : "null"; }

bool isNumber(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      return true;
    default:
      return false;
  }
}

int readInteger(const QVariantMap& event, const char* key) {
  const QVariant value = event.value(key);
  if (!event.contains(key) || value.isNull()) {
    qDebug().noquote() << QStringLiteral("[TerminalModel] Event does not contain %1").arg(key);
    return 0;
  }
  if (isNumber(value)) return value.toInt();
  if (value.metaType().id() == QMetaType::QString) {
    bool ok = false;
    const int parsed = value.toString().trimmed().toInt(&ok);
    if (ok) return parsed;
    qDebug().noquote() << QStringLiteral("[TerminalModel] Failed to parse %1 as integer: ").arg(key) + value.toString() +
                              ". Expected a numeric string.";
    return 0;
  }
  qDebug().noquote() << QStringLiteral("[TerminalModel] Unexpected %1 type: ").arg(key) + typeName(value) +
                            ", value: " + value.toString() + ". Expected int or String.";
  return 0;
}

QString decodeUtf8Lenient(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

}  // namespace

int TerminalModel::getTerminalIdFromEvt(const QVariantMap& event) { return readInteger(event, "terminal_id"); }
int TerminalModel::getExitCodeFromEvt(const QVariantMap& event) { return readInteger(event, "exit_code"); }

bool TerminalModel::getSuccessFromEvt(const QVariantMap& event) {
  const QVariant value = event.value("success");
  if (!event.contains("success") || value.isNull()) {
    qDebug().noquote() << "[TerminalModel] Event does not contain success";
    return false;
  }
  if (value.metaType().id() == QMetaType::Bool) return value.toBool();
  if (value.metaType().id() == QMetaType::QString) return value.toString().compare("true", Qt::CaseInsensitive) == 0;
  qDebug().noquote() << QStringLiteral("[TerminalModel] Unexpected success type: ") + typeName(value) + ", value: " +
                            value.toString() + ". Expected bool or String.";
  return false;
}

TerminalModel::TerminalModel(const std::shared_ptr<FFI>& session, int terminalId)
    : session_(session), terminalId_(terminalId), peerId_(session ? session->id() : QString()) {
  terminal_ = std::make_unique<LumeoTerminal>(
      [this] { return clipboardPermission(); }, [](QString text) { return writeTerminalClipboard(std::move(text)); },
      [this](const QString& text) {
        if (onClipboardWriteBlocked) onClipboardWriteBlocked(text);
      },
      [this](const QString& text) {
        if (onClipboardWriteSucceeded) onClipboardWriteSucceeded(text);
      });
  terminal_->setMouseHandler(std::make_shared<WheelButtonFixMouseHandler>());
  controller_ = std::make_unique<TerminalController>();
  terminal_->onOutput = [this](const QString& text) {
    if (answerBackSuppressed_) return;
    handleInput(text);
  };
  terminal_->onResize = [this](int columns, int rows, int pixelWidth, int pixelHeight) {
    onResize(columns, rows, pixelWidth, pixelHeight);
  };
}

TerminalModel::~TerminalModel() = default;

TerminalClipboardWritePermission TerminalModel::clipboardPermission() const {
  // The replay is old output: a clipboard write in it would replace what the user has on the
  // clipboard now, or ask again for something long past.
  if (answerBackSuppressed_) {
    qDebug().noquote() << "[TerminalModel] Dropped a clipboard write of replayed output";
    return TerminalClipboardWritePermission::denied;
  }
  const std::shared_ptr<FFI> session = session_.lock();
  QString option;
  bool peerGrants = true;
  if (session) {
    if (bridge::Bridge* bridge = session->window().bridge()) {
      const bridge::BridgeResult<QString> read = bridge->mainGetLocalOption("allow-terminal-clipboard-write");
      if (read) option = read.value();
    }
    const Permissions& permissions = session->ffiModel().permissions();
    peerGrants = !permissions.contains("clipboard") || permissions.value("clipboard");
  }
  return terminalClipboardWritePermission(option, static_cast<bool>(onClipboardWriteBlocked), peerGrants);
}

void TerminalModel::handleTerminalResponse(const QVariantMap& event) {
  const int id = getTerminalIdFromEvt(event);
  if (id != terminalId_) {
    qDebug().noquote() << "[TerminalModel] Ignoring event for terminal " + QString::number(id) + " (not mine)";
    return;
  }
  const QString type = event.value("type").toString();
  if (type == "opened") {
    onOpened(event);
  } else if (type == "data") {
    onData(event);
  } else if (type == "closed") {
    const int exitCode = getExitCodeFromEvt(event);
    writeToTerminal("\r\nTerminal closed with exit code: " + QString::number(exitCode) + "\r\n");
    terminalOpened_ = false;
    emit changed();
    if (onTerminalClosed) onTerminalClosed();
  } else if (type == "error") {
    const QString message = event.contains("message") ? event.value("message").toString() : QString("Unknown error");
    writeToTerminal("\r\nTerminal error: " + message + "\r\n");
  }
}

void TerminalModel::onOpened(const QVariantMap& event) {
  const bool success = getSuccessFromEvt(event);
  const QString message = event.value("message").toString();
  const QString serviceId = event.value("service_id").toString();
  qDebug().noquote() << "[TerminalModel] Terminal opened response: success=" + QString(success ? "true" : "false") +
                            ", message=" + message + ", service_id=" + serviceId;
  if (!success) {
    writeToTerminal("Failed to open terminal: " + message + "\r\n");
    return;
  }
  terminalOpened_ = true;
  if (event.value("replay_terminal_output").toBool() ||
      message == "Reconnected to existing terminal with pending output") {
    replayPending_ = true;
  }
  if (!viewReady_ && terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) scheduleMarkViewReady();
  // A terminal found again on the peer keeps the size it had there (the size of this open is not
  // applied), perhaps that of another window: this view's size goes after it. So does a size the
  // view took after the request went out, which could not be sent while the terminal was opening.
  const std::optional<std::pair<int, int>> requested = std::exchange(requestedSize_, std::nullopt);
  if (terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) {
    const std::pair<int, int> viewSize{terminal_->viewHeight(), terminal_->viewWidth()};
    if (message.startsWith("Reconnected to existing terminal") || (requested && *requested != viewSize)) {
      QCoro::Task<> resizing = resizeRemote(viewSize.first, viewSize.second);
    }
  }

  QPointer<TerminalModel> self(this);
  [](QPointer<TerminalModel> model) -> QCoro::Task<> {
    co_await model->processBufferedInputAsync();
    if (model && !model->disposed_) emit model->changed();
  }(self);

  QList<int> missing;
  const std::shared_ptr<FFI> session = session_.lock();
  for (const QVariant& entry : event.value("persistent_sessions").toList()) {
    if (!isNumber(entry)) continue;
    const int persistent = entry.toInt();
    if (session && session->hasTerminalModel(persistent)) continue;
    if (!session && persistent == terminalId_) continue;
    missing << persistent;
  }
  if (missing.isEmpty() || !session || !session->window().launch().windowId) return;
  QJsonArray ids;
  for (int persistent : missing) ids.append(persistent);
  const QString json = QString::fromUtf8(
      QJsonDocument(QJsonObject{{"peer_id", peerId_}, {"persistent_sessions", ids}}).toJson(QJsonDocument::Compact));
  if (callOwnWindow) {
    callOwnWindow("restore_terminal_sessions", json);
  } else {
    qDebug().noquote() << "[TerminalModel] No window to restore terminals " + json;
  }
}

void TerminalModel::onData(const QVariantMap& event) {
  if (!event.contains("data")) return;
  const bool suppress = std::exchange(replayPending_, false);
  const QVariant data = event.value("data");
  if (data.metaType().id() == QMetaType::QString) {
    const QString raw = data.toString();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(raw.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Every unit looked at, without an early exit, so that the loop runs as vector code.
    char16_t seen = 0;
    const char16_t* units = QStringView(raw).utf16();
    for (qsizetype i = 0; i < raw.size(); ++i) seen |= units[i];
    const bool ascii = seen < 0x80;
    if (decoded && ascii) {
      writeDecodedToTerminal(decoded.decoded, suppress);
    } else {
      writeToTerminal(raw, suppress);
    }
  } else if (data.metaType().id() == QMetaType::QVariantList) {
    QByteArray bytes;
    for (const QVariant& b : data.toList()) bytes.append(static_cast<char>(b.toInt()));
    writeDecodedToTerminal(bytes, suppress);
  } else {
    qDebug().noquote() << QStringLiteral("[TerminalModel] Unknown data type: ") + typeName(data);
  }
}

void TerminalModel::writeDecodedToTerminal(const QByteArray& bytes, bool suppressTerminalOutput) {
  // Valid UTF-8 goes to the terminal as it is: reading it as text and writing that text back
  // gives the same bytes, except that a leading byte-order mark is dropped. Everything else takes
  // the text path (invalid sequences become U+FFFD, held output counts UTF-16 units).
  const bool asIs = !disposed_ && viewReady_ && QByteArrayView(bytes).isValidUtf8() &&
                    !bytes.startsWith("\xEF\xBB\xBF");
  if (!asIs) {
    writeToTerminal(decodeUtf8Lenient(bytes), suppressTerminalOutput);
    return;
  }
  const bool previous = std::exchange(answerBackSuppressed_, answerBackSuppressed_ || suppressTerminalOutput);
  terminal_->writeBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
  answerBackSuppressed_ = previous;
}

void TerminalModel::writeToTerminal(const QString& text, bool suppressTerminalOutput) {
  if (disposed_) return;
  if (viewReady_) {
    writeTerminalChunk(text, suppressTerminalOutput);
    return;
  }
  if (text.size() >= kMaxBufferedOutput) {
    outputChunks_ = {text.right(kMaxBufferedOutput)};
    outputSuppress_ = {suppressTerminalOutput};
    bufferedLength_ = kMaxBufferedOutput;
    return;
  }
  outputChunks_.push_back(text);
  outputSuppress_.push_back(suppressTerminalOutput);
  bufferedLength_ += text.size();
  while (bufferedLength_ > kMaxBufferedOutput && outputChunks_.size() >= 2) {
    bufferedLength_ -= outputChunks_.front().size();
    outputChunks_.erase(outputChunks_.begin());
    outputSuppress_.erase(outputSuppress_.begin());
  }
}

void TerminalModel::writeTerminalChunk(const QString& text, bool suppress) {
  if (!suppress) {
    terminal_->write(text);
    return;
  }
  const bool previous = std::exchange(answerBackSuppressed_, true);
  terminal_->write(text);
  answerBackSuppressed_ = previous;
}

void TerminalModel::scheduleMarkViewReady() {
  if (disposed_ || viewReady_ || markScheduled_) return;
  markScheduled_ = true;
  // After the frame in which the view laid out: the next turn of the event loop.
  QTimer::singleShot(0, this, [this] {
    markScheduled_ = false;
    if (!disposed_ && !viewReady_ && terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) markViewReady();
  });
}

void TerminalModel::markViewReady() {
  if (viewReady_) return;
  viewReady_ = true;
  if (outputChunks_.empty()) return;
  qDebug().noquote() << "[TerminalModel] Flushing " + QString::number(bufferedLength_) + " buffered chars (" +
                            QString::number(outputChunks_.size()) + " chunks)";
  std::vector<QString> chunks = std::move(outputChunks_);
  std::vector<bool> flags = std::move(outputSuppress_);
  outputChunks_.clear();
  outputSuppress_.clear();
  bufferedLength_ = 0;
  for (size_t i = 0; i < chunks.size(); ++i) writeTerminalChunk(chunks[i], flags[i]);
}

void TerminalModel::onResize(int columns, int rows, int pixelWidth, int pixelHeight) {
  const QString sizes = QString::number(columns) + "x" + QString::number(rows) + " (pixel: " +
                        QString::number(pixelWidth) + "x" + QString::number(pixelHeight) + ")";
  if (columns < 1 || rows < 1 || pixelWidth < 1 || pixelHeight < 1) {
    qDebug().noquote() << "[TerminalModel] Invalid terminal dimensions: " + sizes;
    return;
  }
  qDebug().noquote() << "[TerminalModel] Terminal resized to " + sizes;
  if (onTerminalResized) onTerminalResized(columns, rows, pixelWidth, pixelHeight);
  if (!viewReady_) scheduleMarkViewReady();
  if (terminalOpened_) QCoro::Task<> resizing = resizeRemote(rows, columns);
}

QCoro::Task<> TerminalModel::resizeRemote(int rows, int columns) {
  const std::shared_ptr<FFI> session = session_.lock();
  bridge::Bridge* bridge = session ? session->window().bridge() : nullptr;
  if (!bridge) co_return;
  const bridge::BridgeResult<bridge::Unit> done = co_await bridge->sessionResizeTerminal(
      session->sessionId(), terminalId_, static_cast<uint32_t>(rows), static_cast<uint32_t>(columns));
  if (!done) qDebug().noquote() << "[TerminalModel] Error resizing terminal: " + done.error().message;
}

QCoro::Task<> TerminalModel::openTerminal(bool force) {
  if (terminalOpened_ && !force) co_return;
  const std::shared_ptr<FFI> session = session_.lock();
  bridge::Bridge* bridge = session ? session->window().bridge() : nullptr;
  if (!bridge) co_return;
  const int rows = terminal_->viewHeight() < 1 ? 24 : terminal_->viewHeight();
  const int columns = terminal_->viewWidth() < 1 ? 80 : terminal_->viewWidth();
  qDebug().noquote() << "[TerminalModel] Opening terminal " + QString::number(terminalId_) + ", sessionId: " +
                            session->sessionId().toString(QUuid::WithoutBraces) + ", size: " + QString::number(columns) +
                            "x" + QString::number(rows);
  requestedSize_ = std::pair{rows, columns};
  QPointer<TerminalModel> self(this);
  UiClock& clock = session->window().clock();
  const std::optional<bridge::BridgeResult<bridge::Unit>> opened =
      co_await withTimeout(clock, Millis(5000),
                           bridge->sessionOpenTerminal(session->sessionId(), terminalId_, static_cast<uint32_t>(rows),
                                                       static_cast<uint32_t>(columns)));
  if (!opened) {
    qDebug().noquote() << "[TerminalModel] Error calling sessionOpenTerminal: sessionOpenTerminal timed out after 5 seconds";
    if (self) self->writeToTerminal("Failed to open terminal: Connection timeout\r\n");
    co_return;
  }
  if (!*opened) {
    qDebug().noquote() << "[TerminalModel] Error calling sessionOpenTerminal: " + opened->error().message;
    co_return;
  }
  qDebug().noquote() << "[TerminalModel] sessionOpenTerminal called successfully";
}

QCoro::Task<> TerminalModel::closeTerminal() {
  if (!terminalOpened_) co_return;
  QPointer<TerminalModel> self(this);
  const std::shared_ptr<FFI> session = session_.lock();
  bridge::Bridge* bridge = session ? session->window().bridge() : nullptr;
  if (bridge) {
    const std::optional<bridge::BridgeResult<bridge::Unit>> closed = co_await withTimeout(
        session->window().clock(), Millis(3000), bridge->sessionCloseTerminal(session->sessionId(), terminalId_));
    if (!closed) {
      qDebug().noquote() << "[TerminalModel] Error calling sessionCloseTerminal: sessionCloseTerminal timed out after 3 seconds";
    } else if (!*closed) {
      qDebug().noquote() << "[TerminalModel] Error calling sessionCloseTerminal: " + closed->error().message;
    } else {
      qDebug().noquote() << "[TerminalModel] sessionCloseTerminal called successfully";
    }
  }
  if (!self) co_return;
  terminalOpened_ = false;
  if (!disposed_) emit changed();
}

void TerminalModel::handleInput(const QString& text) {
  if (disposed_) return;
  QCoro::Task<> sending = sendInputPayload(text);
}

QCoro::Task<> TerminalModel::sendInputPayload(QString text) {
  if (disposed_) co_return;
  if (!terminalOpened_) {
    qDebug().noquote() << "[TerminalModel] Terminal not opened yet, buffering input";
    inputQueue_.push_back(std::move(text));
    co_return;
  }
  // Each queued text waits for the core's answer before the next goes; a key sent straight away
  // now would overtake the rest of the queue.
  if (sendingQueue_) {
    inputQueue_.push_back(std::move(text));
    co_return;
  }
  const std::shared_ptr<FFI> session = session_.lock();
  bridge::Bridge* bridge = session ? session->window().bridge() : nullptr;
  if (!bridge) co_return;
  const bridge::BridgeResult<bridge::Unit> sent =
      co_await bridge->sessionSendTerminalInput(session->sessionId(), terminalId_, text);
  if (!sent) qDebug().noquote() << "[TerminalModel] Error sending terminal input: " + sent.error().message;
}

QCoro::Task<> TerminalModel::processBufferedInputAsync() {
  if (sendingQueue_) co_return;  // the running pass takes what is queued now
  sendingQueue_ = true;
  QPointer<TerminalModel> self(this);
  while (!inputQueue_.empty()) {
    const QString text = inputQueue_.front();
    inputQueue_.erase(inputQueue_.begin());
    const std::shared_ptr<FFI> session = session_.lock();
    bridge::Bridge* bridge = disposed_ || !session ? nullptr : session->window().bridge();
    if (!bridge) {
      inputQueue_.clear();
      break;
    }
    const bridge::BridgeResult<bridge::Unit> sent =
        co_await bridge->sessionSendTerminalInput(session->sessionId(), terminalId_, text);
    if (!self) co_return;
    if (!sent) qDebug().noquote() << "[TerminalModel] Error sending buffered input: " + sent.error().message;
  }
  sendingQueue_ = false;
}

void TerminalModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  terminal_->onOutput = nullptr;
  terminal_->onResize = nullptr;
  onTerminalResized = nullptr;
  onTerminalClosed = nullptr;
  onClipboardWriteBlocked = nullptr;
  onClipboardWriteSucceeded = nullptr;
  inputQueue_.clear();
  outputChunks_.clear();
  outputSuppress_.clear();
  bufferedLength_ = 0;
  markScheduled_ = false;
  replayPending_ = false;
}

// The connection manager's state lives in the window's registry: one per window.
namespace {
struct TerminalConnections {
  std::map<QString, std::shared_ptr<FFI>> connections;
  std::map<QString, int> refCount;
};
TerminalConnections& connectionsOf(PlatformFfi& platform) {
  return *platform.context().registry().findOrPut<TerminalConnections>(
      [] { return std::make_shared<TerminalConnections>(); });
}
}  // namespace

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(PlatformFfi& platform, const QString& peerId,
                                                              const Credentials& credentials) {
  TerminalConnections& state = connectionsOf(platform);
  auto found = state.connections.find(peerId);
  if (found != state.connections.end() && !found->second->closed()) {
    const int count = ++state.refCount[peerId];
    qDebug().noquote() << "[TerminalConnectionManager] Reusing existing connection for peer " + peerId +
                              ". Reference count: " + QString::number(count);
    return found->second;
  }
  qDebug().noquote() << "[TerminalConnectionManager] Creating new terminal connection for peer " + peerId;
  std::shared_ptr<FFI> session = FFI::create(platform);
  StartOptions options;
  options.isTerminal = true;
  options.password = credentials.password;
  options.loginMethod = credentials.loginMethod;
  options.isSharedPassword = credentials.isSharedPassword;
  options.forceRelay = credentials.forceRelay;
  options.connToken = credentials.connToken;
  session->start(peerId, options);
  state.connections[peerId] = session;
  state.refCount[peerId] = 1;
  platform.context().registry().put(session, "terminal_" + peerId);
  qDebug().noquote() << "[TerminalConnectionManager] New connection created. Total connections: " +
                            QString::number(state.connections.size());
  return session;
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(PlatformFfi& platform, const QString& peerId) {
  TerminalConnections& state = connectionsOf(platform);
  auto found = state.connections.find(peerId);
  return found == state.connections.end() ? nullptr : found->second;
}

bool TerminalConnectionManager::hasConnection(PlatformFfi& platform, const QString& peerId) {
  const std::shared_ptr<FFI> session = getExistingConnection(platform, peerId);
  return session && !session->closed();
}

int TerminalConnectionManager::getTerminalCount(PlatformFfi& platform, const QString& peerId) {
  TerminalConnections& state = connectionsOf(platform);
  auto found = state.refCount.find(peerId);
  return found == state.refCount.end() ? 0 : found->second;
}

QCoro::Task<> TerminalConnectionManager::releaseConnection(PlatformFfi& platform, QString peerId, const FFI* held) {
  TerminalConnections& state = connectionsOf(platform);
  if (held) {
    auto current = state.connections.find(peerId);
    if (current == state.connections.end() || current->second.get() != held) {
      qDebug().noquote() << "[TerminalConnectionManager] Releasing a replaced connection for peer " + peerId;
      co_return;
    }
  }
  const int count = getTerminalCount(platform, peerId);
  qDebug().noquote() << "[TerminalConnectionManager] Releasing connection for peer " + peerId +
                            ". Current ref count: " + QString::number(count);
  if (count > 1) {
    state.refCount[peerId] = count - 1;
    qDebug().noquote() << "[TerminalConnectionManager] Connection still in use. New ref count: " +
                              QString::number(count - 1);
    co_return;
  }
  auto found = state.connections.find(peerId);
  if (found == state.connections.end()) co_return;
  qDebug().noquote() << "[TerminalConnectionManager] Closing connection for peer " + peerId + " (last reference)";
  std::shared_ptr<FFI> session = found->second;
  state.connections.erase(found);
  state.refCount.erase(peerId);
  platform.context().registry().remove<FFI>("terminal_" + peerId);
  co_await session->close();
}

}  // namespace vantor::ui
