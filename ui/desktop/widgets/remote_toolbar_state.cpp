/*
 * Keeps a toolbar's pin, collapse and hide flags in memory and carries them to and from the core.
 * The pin is read while the state is constructed and written back as a small JSON object; the
 * other two start off, are filled by `init`, and are later flipped in memory before the session's
 * option follows. Work that awaits holds a shared reference to the state, so a page may drop it
 * while an answer is pending. Without a core the pin reads as off, and asynchronous work that
 * needs one ends with a lookup error.
 */
#include "ui/desktop/widgets/remote_toolbar_state.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr char kPinOption[] = "remoteMenubarState";

bridge::BridgeError noCore() { return bridge::BridgeError{bridge::kLookupError, "the window has no core", {}}; }

// Whatever goes wrong, the pin is off: no core, a failed read, broken JSON, or JSON that is no
// object, such as `[true]`.
bool storedPin(WindowContext& window) {
  bridge::Bridge* core = window.bridge();
  if (!core) return false;
  const bridge::BridgeResult<QString> stored = core->getLocalUiOption(kPinOption);
  // Nothing stored yet is an ordinary case and leaves before the parser could log it as an error.
  if (!stored || stored.value().isEmpty()) return false;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(stored.value().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    qDebug().noquote() << "Failed to decode toolbar state " + error.errorString();
    return false;
  }
  // A missing "pin" or one that is no boolean, such as the text "true", also gives false.
  return document.object().value("pin").toBool(false);
}

}  // namespace

std::shared_ptr<ToolbarState> ToolbarState::create(WindowContext& window) {
  // The constructor is private, so `make_shared` cannot reach it. The state must be owned by a
  // shared pointer, as its coroutines call `shared_from_this`.
  return std::shared_ptr<ToolbarState>(new ToolbarState(window));
}

ToolbarState::ToolbarState(WindowContext& window) : window_(window), pin_(storedPin(window)) {}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ToolbarState::init(QUuid sessionId) {
  // A call during a running read succeeds at once, before the flags are filled; `initialized`
  // tells when they are.
  if (initialized.value() || initializing_) co_return bridge::Unit{};
  std::shared_ptr<ToolbarState> self = shared_from_this();
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return noCore();
  // Set only after the core was found, so that an `init` without a core can be tried again later.
  initializing_ = true;
  // Both asked at once.
  QCoro::Task<bridge::BridgeResult<std::optional<bool>>> collapsed =
      core->sessionGetToggleOption(sessionId, "collapse_toolbar");
  QCoro::Task<bridge::BridgeResult<std::optional<bool>>> hidden =
      core->sessionGetToggleOption(sessionId, "hide-toolbar");
  const bridge::BridgeResult<std::optional<bool>> collapseAnswer = co_await collapsed;
  const bridge::BridgeResult<std::optional<bool>> hideAnswer = co_await hidden;
  // Both answers are in before either is judged. If one failed, neither flag is touched: a good
  // answer for hide is dropped when collapse could not be read.
  initializing_ = false;
  initialized.set(true);
  if (!collapseAnswer) co_return collapseAnswer.error();
  if (!hideAnswer) co_return hideAnswer.error();
  collapse.set(collapseAnswer.value().value_or(false));
  hide.set(hideAnswer.value().value_or(false));
  co_return bridge::Unit{};
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ToolbarState::switchPin() {
  std::shared_ptr<ToolbarState> self = shared_from_this();
  // The flip shows at once and stays even if storing it fails.
  pin_.set(!pin_.value());
  co_return co_await savePin();
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ToolbarState::savePin() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return noCore();
  const QJsonObject state{{"pin", pin_.value()}};
  co_return co_await core->setLocalUiOption(kPinOption,
                                            QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact)));
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ToolbarState::switchHide(QUuid sessionId) {
  return switchOption(sessionId, "hide-toolbar", hide);
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ToolbarState::switchCollapse(QUuid sessionId) {
  return switchOption(sessionId, "collapse_toolbar", collapse);
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> ToolbarState::switchOption(QUuid sessionId, QString option,
                                                                           Observable<bool>& flag) {
  // Keeps the state alive across the awaits, and with it `flag`, which refers to one of its
  // members.
  std::shared_ptr<ToolbarState> self = shared_from_this();
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return noCore();
  const bool wanted = !flag.value();
  flag.set(wanted);
  // The toolbar collapses itself in memory only, so the stored option may already say what the
  // user now chose: a blind toggle would store the opposite for the peer's next session.
  const bridge::BridgeResult<std::optional<bool>> stored = co_await core->sessionGetToggleOption(sessionId, option);
  // Example: collapsed in memory, stored false; the user expands, `wanted` is false and equals the
  // stored value, so nothing is sent. If the read failed, the toggle is sent regardless.
  if (stored && stored.value().value_or(false) == wanted) co_return bridge::Unit{};
  // The window may have lost its core during the await, so the earlier pointer is not used again.
  core = window_.bridge();
  if (!core) co_return noCore();
  co_return co_await core->sessionToggleOption(sessionId, option);
}

}  // namespace vantor::ui
