// Reading the core's answers: [0, value], [1, code, message, details] and [2] on ports,
// [value, success flag] from synchronous exports.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/generated_bridge/ui_value.h"

namespace vantor::ui::bridge {

// What a call is, for diagnostics only: the export and its argument names in wire order.
struct Call {
  const char* exportName;
  const char* argNames;
};

// A port message split by action: a value (0), the end (2) or an error (1, another code, or a
// malformed message). The value is the message's own, not a copy: read it while the message lives.
struct PortMessage {
  enum class Kind { kValue, kEnd, kError } kind;
  const UiValue* value;
  BridgeError error;
};
PortMessage readPortMessage(const UiValue& message);

// The [value, flag] pair of a synchronous result, before decoding.
BridgeResult<UiValue> readSyncResult(const UiValue& result);

template <class Decoder>
BridgeResult<typename Decoder::Value> decodeSyncResult(const UiValue& result) {
  BridgeResult<UiValue> value = readSyncResult(result);
  if (!value) return value.error();
  BridgeResult<typename Decoder::Value> decoded = Decoder::decode(value.value());
  if (!decoded) return BridgeError{kSyncAbort, decoded.error().message, {}};
  return decoded;
}

BridgeError portClosedError();
BridgeError unsupportedMessage(const UiValue& message);

template <class Decoder>
BridgeResult<typename Decoder::Value> decodeAsyncReply(const std::optional<UiValue>& message) {
  if (!message) return portClosedError();
  PortMessage read = readPortMessage(*message);
  if (read.kind == PortMessage::Kind::kValue) return Decoder::decode(*read.value);
  if (read.kind == PortMessage::Kind::kError) return read.error;
  return unsupportedMessage(*message);
}

// The single reply of an asynchronous call, awaited by its coroutine on the GUI thread.
class OneReply {
 public:
  void arrive(std::optional<UiValue> message);

  struct Awaiter {
    std::shared_ptr<OneReply> reply;
    bool await_ready() const { return reply->arrived_; }
    void await_suspend(std::coroutine_handle<> waiter) { reply->waiter_ = waiter; }
    std::optional<UiValue> await_resume() { return std::move(reply->message_); }
  };

 private:
  bool arrived_ = false;
  std::optional<UiValue> message_;
  std::coroutine_handle<> waiter_;
};

}  // namespace vantor::ui::bridge
