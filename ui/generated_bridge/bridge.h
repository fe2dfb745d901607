// The bridge object of one window: one typed method per core operation, generated from
// operations.def. Used on the window's GUI thread only. Synchronous methods answer at once (and
// block the thread for the core's call); asynchronous ones are eager QCoro tasks whose result
// completes when the core's reply is handled on the GUI thread; stream methods answer a
// `BridgeStream` that calls the core when listened to. Arguments are encoded when the method is
// called. Failures are `BridgeError` values.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <tuple>
#include <type_traits>

#include "src/ui_ffi/vantor_wire.h"
#include "ui/generated_bridge/bridge_error.h"
#include "ui/generated_bridge/bridge_stream.h"
#include "ui/generated_bridge/decoders.h"
#include "ui/generated_bridge/encoders.h"
#include "ui/generated_bridge/export_table.h"
#include "ui/generated_bridge/operation_macros.h"
#include "ui/generated_bridge/port_registry.h"
#include "ui/generated_bridge/replies.h"

namespace vantor::ui::bridge {

namespace detail {
template <class Fn>
struct Prototype;
template <class R, class... P>
struct Prototype<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};
template <class Tuple>
struct DropFirst;
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using Type = std::tuple<Rest...>;
  using Head = First;
};
}  // namespace detail

template <class Decoder>
using SyncResult = BridgeResult<typename Decoder::Value>;
template <class Decoder>
using AsyncResult = QCoro::Task<BridgeResult<typename Decoder::Value>>;
template <class Decoder>
using StreamResult = BridgeStream<Decoder>;

class Bridge {
 public:
  // `owner` is the window's context: its thread handles the replies, closing it closes the
  // bridge's ports.
  Bridge(QObject* owner, PortRegistry& ports, SymbolLookup lookup);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Hands the core the post routine (vantor_set_post_routine); once per bridge object.
  BridgeResult<Unit> setUp();

  // The window is going: its ports close (pending calls end with the closed error). A call made
  // after this still reaches the core, whose replies go to a port nobody holds, and ends with
  // the closed error at once; a stream never starts. A port opened for a closing window would
  // have its replies queued to an object about to be destroyed.
  void close();

  // Direct access to the table, for the C exports that are not operations (session_get_rgba).
  ExportTable& exports() { return exports_; }

// One method per row; defined in bridge_operations.cpp, so that only that file instantiates the
// call templates.
#define VANTOR_BRIDGE_PARAM(i, word, name) BOOST_PP_COMMA_IF(i) const words::word& name
#define VANTOR_OP(method, op, style, decoder, args) \
  style##Result<decoders::decoder> method(VANTOR_FOR_EACH_ARG(VANTOR_BRIDGE_PARAM, args));
#include "ui/generated_bridge/operations.def"
#undef VANTOR_OP
#undef VANTOR_BRIDGE_PARAM

 private:
  // Resolves the export and the allocators, then encodes every argument; the encoded tuple
  // matches the export's parameters or the row does not compile.
  template <class Fn, class ExpectedParams, class... Ui>
  BridgeResult<std::pair<Fn, ExpectedParams>> prepare(const Call& call, const Ui&... args) {
    BridgeResult<Fn> fn = exports_.resolve<Fn>(call.exportName);
    if (!fn) return fn.error();
    BridgeResult<Allocators> alloc = allocators(sizeof...(Ui) > 0 && (!std::is_arithmetic_v<Ui> || ...));
    if (!alloc) return alloc.error();
    Encoder encode(alloc.value());
    using Encoded = std::tuple<decltype(encode(args))...>;
    static_assert(std::is_same_v<Encoded, ExpectedParams>,
                  "operation row disagrees with the export's prototype in vantor_wire.h");
    return std::pair<Fn, ExpectedParams>{fn.value(), ExpectedParams{encode(args)...}};
  }

  template <class Decoder, class Fn, class... Ui>
  BridgeResult<typename Decoder::Value> callSync(Call call, const Ui&... args) {
    using P = detail::Prototype<Fn>;
    static_assert(std::is_same_v<typename P::Result, WireSyncReturn>, "not a synchronous export");
    BridgeResult<decltype(&::free_WireSyncReturn)> release =
        exports_.resolve<decltype(&::free_WireSyncReturn)>("free_WireSyncReturn");
    if (!release) return release.error();
    auto prepared = prepare<Fn, typename P::Params>(call, args...);
    if (!prepared) return prepared.error();
    WireSyncReturn result = std::apply(prepared.value().first, prepared.value().second);
    UiValue value = result ? UiValue::copyOf(*result) : UiValue{};
    release.value()(result);
    return decodeSyncResult<Decoder>(value);
  }

  template <class Decoder, class Fn, class... Ui>
  QCoro::Task<BridgeResult<typename Decoder::Value>> callAsync(Call call, const Ui&... args) {
    using P = detail::Prototype<Fn>;
    using Rest = detail::DropFirst<typename P::Params>;
    static_assert(std::is_void_v<typename P::Result> && std::is_same_v<typename Rest::Head, int64_t>,
                  "not an asynchronous export");
    // Everything up to the first suspension runs at once, while the arguments are alive.
    auto prepared = prepare<Fn, typename Rest::Type>(call, args...);
    if (!prepared) co_return prepared.error();
    if (*closed_) {
      std::apply(prepared.value().first, std::tuple_cat(std::make_tuple(ports_.unheardPort()), prepared.value().second));
      co_return BridgeError{kClosedError, "the window is closed", {}};
    }
    auto reply = std::make_shared<OneReply>();
    const int64_t port = ports_.open(owner_, [reply](std::optional<UiValue> v) { reply->arrive(std::move(v)); });
    auto target = std::tuple_cat(std::make_tuple(port), prepared.value().second);
    std::apply(prepared.value().first, target);
    OneReply::Awaiter awaiter{reply};
    std::optional<UiValue> message = co_await awaiter;
    ports_.close(port);
    co_return decodeAsyncReply<Decoder>(message);
  }

  template <class Decoder, class Fn, class... Ui>
  BridgeStream<Decoder> callStream(Call call, const Ui&... args) {
    using P = detail::Prototype<Fn>;
    using Rest = detail::DropFirst<typename P::Params>;
    static_assert(std::is_void_v<typename P::Result> && std::is_same_v<typename Rest::Head, int64_t>,
                  "not a stream export");
    auto prepared = prepare<Fn, typename Rest::Type>(call, args...);
    if (!prepared) return BridgeStream<Decoder>(prepared.error());
    auto start = [target = std::move(prepared).value()](int64_t port) {
      std::apply(target.first, std::tuple_cat(std::make_tuple(port), target.second));
    };
    return BridgeStream<Decoder>(owner_, ports_, std::move(start), closed_);
  }

  BridgeResult<Allocators> allocators(bool needed);

  QObject* owner_;
  PortRegistry& ports_;
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
  ExportTable exports_;
};

}  // namespace vantor::ui::bridge
