#pragma once

// The call frame every "wire_" export shares. Arguments are decoded on the calling thread in
// declaration order and their wire lists freed; a session uuid that is not 16 bytes refuses the
// call before its body runs. Synchronous calls run the body on the caller's thread and return a
// WireSyncReturn. Asynchronous calls queue a job on the API worker pool (four threads, jobs
// taken in queue order, up to four at once) whose reply is posted to the port; ordered ones
// (the user's input) go through one strand of that pool, so each runs after the one called
// before it ends and no key or click overtakes another; keyed ones run in call order among the
// calls with the same first argument, on strands apart from the input's, as they may write files
// or wait on the service; stream calls hand the body a PortSink instead and post only an error.

#include "libs/zqh_common/src/error.h"
#include "src/ui_ffi/port.h"
#include "src/ui_session_interface/session_id.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vantor::ui_ffi {

// What a body returns: its value, or the error the caller receives.
template <class T>
using Reply = zqh_common::Result<T>;

inline zqh_common::Error op_error(std::string text) { return zqh_common::Error::other(std::move(text)); }

boost::asio::thread_pool& api_worker_pool();
boost::asio::strand<boost::asio::thread_pool::executor_type>& api_ordered_strand();
// One of a few strands of the pool beside the input strand; the same key always gives the same one.
boost::asio::strand<boost::asio::thread_pool::executor_type>& api_keyed_strand(size_t key);

// Bytes as text: valid UTF-8 is copied, each invalid sequence becomes U+FFFD.
std::string utf8_lossy(const uint8_t* data, size_t size);

// The wire argument types: how each arrives in C and what its body receives.
namespace wire {
struct SessionId {
  using c_type = wire_uint_8_list*;
  using value_type = ui_session_interface::SessionId;
  static constexpr const char* c_name = "wire_uint_8_list *";
  static Reply<value_type> decode(c_type list);
};
struct String {
  using c_type = wire_uint_8_list*;
  using value_type = std::string;
  static constexpr const char* c_name = "wire_uint_8_list *";
  static Reply<value_type> decode(c_type list);
};
struct OptString {
  using c_type = wire_uint_8_list*;
  using value_type = std::optional<std::string>;
  static constexpr const char* c_name = "wire_uint_8_list *";
  static Reply<value_type> decode(c_type list);
};
struct Bytes {
  using c_type = wire_uint_8_list*;
  using value_type = std::vector<uint8_t>;
  static constexpr const char* c_name = "wire_uint_8_list *";
  static Reply<value_type> decode(c_type list);
};
struct I32List {
  using c_type = wire_int_32_list*;
  using value_type = std::vector<int32_t>;
  static constexpr const char* c_name = "wire_int_32_list *";
  static Reply<value_type> decode(c_type list);
};
struct StringList {
  using c_type = wire_StringList*;
  using value_type = std::vector<std::string>;
  static constexpr const char* c_name = "wire_StringList *";
  static Reply<value_type> decode(c_type list);
};
template <class T>
struct Plain {
  using c_type = T;
  using value_type = T;
  static Reply<value_type> decode(c_type v) { return v; }
};
struct Bool : Plain<bool> {
  static constexpr const char* c_name = "bool";
};
struct I32 : Plain<int32_t> {
  static constexpr const char* c_name = "int32_t";
};
struct U32 : Plain<uint32_t> {
  static constexpr const char* c_name = "uint32_t";
};
struct U64 : Plain<uint64_t> {
  static constexpr const char* c_name = "uint64_t";
};
}  // namespace wire

// Result encodings.
inline Value encode(Value v) { return v; }
inline Value encode(bool v) { return Value(v); }
inline Value encode(int32_t v) { return Value(v); }
inline Value encode(uint32_t v) { return Value(static_cast<int64_t>(v)); }
inline Value encode(int64_t v) { return Value(v); }
inline Value encode(uint64_t v) { return Value(v); }
inline Value encode(double v) { return Value(v); }
inline Value encode(std::string v) { return Value(std::move(v)); }
inline Value encode(std::vector<uint8_t> v) { return Value(std::move(v)); }
inline Value encode(std::vector<int32_t> v) { return Value(std::move(v)); }
inline Value encode(std::vector<std::string> v) {
  ValueList list;
  for (auto& s : v) list.emplace_back(std::move(s));
  return Value(std::move(list));
}
template <class T>
Value encode(std::optional<T> v) {
  return v ? encode(std::move(*v)) : Value();
}

namespace detail {
template <class R>
Reply<Value> encode_reply(R&& r) {
  if (!r) return r.error();
  if constexpr (std::is_void_v<typename std::decay_t<R>::value_type>) {
    return Value();
  } else {
    return encode(std::move(*r));
  }
}

// The first decoding error among `decoded`, if any.
template <class... D>
std::optional<zqh_common::Error> first_error(const D&... decoded) {
  std::optional<zqh_common::Error> error;
  ((error || decoded ? void() : void(error = decoded.error())), ...);
  return error;
}
}  // namespace detail

template <class Body, class... D>
WireSyncReturn call_sync(Body body, D... decoded) {
  Reply<Value> result = [&]() -> Reply<Value> {
    if (auto e = detail::first_error(decoded...)) return *e;
    return detail::encode_reply(body(std::move(*decoded)...));
  }();
  if (!result) return to_port_value(Value(ValueList{Value("RESULT_ERROR: " + result.error().message), Value(false)}));
  return to_port_value(Value(ValueList{std::move(*result), Value(true)}));
}

namespace detail {
template <class Executor, class Body, class... D>
void queue_call(Executor& executor, int64_t port, Body body, D... decoded) {
  if (auto e = first_error(decoded...)) {
    post(port, error_message(e->message));
    return;
  }
  boost::asio::post(executor, [port, body, args = std::make_tuple(std::move(*decoded)...)]() mutable {
    auto reply = std::apply([&](auto&... a) { return encode_reply(body(std::move(a)...)); }, args);
    post(port, reply ? success_message(std::move(*reply)) : error_message(reply.error().message));
  });
}
}  // namespace detail

template <class Body, class... D>
void call_async(int64_t port, Body body, D... decoded) {
  detail::queue_call(api_worker_pool(), port, body, std::move(decoded)...);
}

template <class Body, class... D>
void call_ordered(int64_t port, Body body, D... decoded) {
  detail::queue_call(api_ordered_strand(), port, body, std::move(decoded)...);
}

namespace detail {
inline size_t strand_key(const ui_session_interface::SessionId& id) {
  const std::string_view bytes(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
  return std::hash<std::string_view>{}(bytes);
}
inline size_t strand_key(const std::string& text) { return std::hash<std::string>{}(text); }
}  // namespace detail

template <class Body, class First, class... D>
void call_keyed(int64_t port, Body body, First first, D... decoded) {
  auto& strand = api_keyed_strand(first ? detail::strand_key(*first) : 0);
  detail::queue_call(strand, port, body, std::move(first), std::move(decoded)...);
}

template <class Body, class... D>
void call_stream(int64_t port, Body body, D... decoded) {
  if (auto e = detail::first_error(decoded...)) {
    post(port, error_message(e->message));
    return;
  }
  boost::asio::post(api_worker_pool(), [port, body, args = std::make_tuple(std::move(*decoded)...)]() mutable {
    auto reply = std::apply([&](auto&... a) { return body(PortSink{port}, std::move(a)...); }, args);
    if (!reply) post(port, error_message(reply.error().message));
  });
}

}  // namespace vantor::ui_ffi
