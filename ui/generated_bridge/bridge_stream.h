// A stream call of the bridge: nothing reaches the core until `listen`, which opens a port and
// calls the export. Each item arrives on the GUI thread in the order the core posted it; the
// stream then ends once, normally ([2]) or with an error (an error item, a malformed message,
// or the window closing). `cancel` (also on destruction) closes the port.
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/generated_bridge/port_registry.h"
#include "ui/generated_bridge/replies.h"

namespace vantor::ui::bridge {

struct StreamEnd {};

template <class Decoder>
class BridgeStream {
 public:
  using Value = typename Decoder::Value;
  using Event = std::variant<Value, StreamEnd, BridgeError>;
  using Listener = std::function<void(Event)>;

  // `closed` is the bridge's flag: a stream listened to once its window closed never starts.
  BridgeStream(QObject* owner, PortRegistry& ports, std::function<void(int64_t)> start,
               std::shared_ptr<const bool> closed)
      : owner_(owner), ports_(&ports), closed_(std::move(closed)), start_(std::move(start)) {}
  explicit BridgeStream(BridgeError failed) : failed_(std::move(failed)) {}
  BridgeStream(BridgeStream&& other) noexcept { *this = std::move(other); }
  BridgeStream& operator=(BridgeStream&& other) noexcept {
    cancel();
    owner_ = other.owner_;
    ports_ = other.ports_;
    start_ = std::move(other.start_);
    closed_ = std::move(other.closed_);
    failed_ = std::move(other.failed_);
    state_ = std::move(other.state_);
    return *this;
  }
  ~BridgeStream() { cancel(); }

  // Once per stream; a failed call delivers its error at once.
  void listen(Listener listener) {
    if (failed_ || !start_) {
      listener(failed_ ? *failed_ : BridgeError{kClosedError, "stream already listened to", {}});
      return;
    }
    if (closed_ && *closed_) {
      start_ = {};
      listener(BridgeError{kClosedError, "the window is closed", {}});
      return;
    }
    state_ = std::make_shared<State>(State{std::move(listener), 0, false});
    std::weak_ptr<State> weak = state_;
    PortRegistry* ports = ports_;
    state_->port = ports_->open(owner_, [weak, ports](std::optional<UiValue> message) {
      if (std::shared_ptr<State> state = weak.lock()) deliver(*state, *ports, message);
    });
    auto start = std::exchange(start_, {});
    start(state_->port);
  }

  void cancel() {
    if (state_ && !state_->ended) ports_->close(state_->port);
    state_.reset();
  }

 private:
  struct State {
    Listener listener;
    int64_t port;
    bool ended;
  };

  static void deliver(State& state, PortRegistry& ports, const std::optional<UiValue>& message) {
    if (state.ended) return;
    if (!message) return end(state, ports, portClosedError());
    PortMessage read = readPortMessage(*message);
    if (read.kind == PortMessage::Kind::kEnd) return end(state, ports, StreamEnd{});
    if (read.kind == PortMessage::Kind::kError) return end(state, ports, read.error);
    BridgeResult<Value> value = Decoder::decode(*read.value);
    if (!value) return end(state, ports, value.error());
    state.listener(std::move(value).value());
  }

  static void end(State& state, PortRegistry& ports, Event last) {
    state.ended = true;
    ports.close(state.port);
    Listener listener = state.listener;  // the listener may drop the stream
    listener(std::move(last));
  }

  QObject* owner_ = nullptr;
  PortRegistry* ports_ = nullptr;
  std::shared_ptr<const bool> closed_;
  std::function<void(int64_t)> start_;
  std::optional<BridgeError> failed_;
  std::shared_ptr<State> state_;
};

}  // namespace vantor::ui::bridge
