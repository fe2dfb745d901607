#include "ui/generated_bridge/replies.h"

namespace vantor::ui::bridge {
namespace {

QString textOf(const UiValue& value) {
  const QString* text = std::get_if<QString>(&value.as);
  return text ? *text : value.debugText();
}

}  // namespace

PortMessage readPortMessage(const UiValue& message) {
  const UiValue::Array* items = message.array();
  const int64_t* action = items && !items->empty() ? std::get_if<int64_t>(&(*items)[0].as) : nullptr;
  if (action && *action == 0 && items->size() >= 2) return {PortMessage::Kind::kValue, &(*items)[1], {}};
  if (action && *action == 2) return {PortMessage::Kind::kEnd, nullptr, {}};
  if (action && *action == 1 && items->size() >= 3) {
    UiValue details = items->size() >= 4 ? (*items)[3] : UiValue{};
    return {PortMessage::Kind::kError, nullptr, BridgeError{textOf((*items)[1]), textOf((*items)[2]), details}};
  }
  return {PortMessage::Kind::kError, nullptr, unsupportedMessage(message)};
}

BridgeError unsupportedMessage(const UiValue& message) {
  const UiValue::Array* items = message.array();
  const UiValue action = items && !items->empty() ? (*items)[0] : UiValue{};
  return {kDecodeError,
          QString("Unsupported message, action=%1 raw=%2").arg(action.debugText(), message.debugText()),
          {}};
}

BridgeError portClosedError() { return {kClosedError, "the window closed before the core answered", {}}; }

BridgeResult<UiValue> readSyncResult(const UiValue& result) {
  const UiValue::Array* items = result.array();
  const bool* success = items && items->size() == 2 ? std::get_if<bool>(&(*items)[1].as) : nullptr;
  if (!success) {
    return BridgeError{kSyncAbort, "malformed synchronous result: " + result.debugText(), {}};
  }
  if (!*success) return BridgeError{kSyncError, textOf((*items)[0]), {}};
  return (*items)[0];
}

void OneReply::arrive(std::optional<UiValue> message) {
  if (arrived_) return;  // a one-shot port takes the first message only
  arrived_ = true;
  message_ = std::move(message);
  if (waiter_) std::exchange(waiter_, {}).resume();
}

}  // namespace vantor::ui::bridge
