#include "src/ui_ffi/call_frame.h"

#include <cstdlib>
#include <cstring>

namespace vantor::ui_ffi {

boost::asio::thread_pool& api_worker_pool() {
  // Never destroyed: jobs may still be queued while the process ends.
  static auto* pool = new boost::asio::thread_pool(4);
  return *pool;
}

boost::asio::strand<boost::asio::thread_pool::executor_type>& api_ordered_strand() {
  static auto* strand = new boost::asio::strand<boost::asio::thread_pool::executor_type>(
      boost::asio::make_strand(api_worker_pool().get_executor()));
  return *strand;
}

boost::asio::strand<boost::asio::thread_pool::executor_type>& api_keyed_strand(size_t key) {
  using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
  static constexpr size_t kStrands = 16;
  static auto* strands = [] {
    auto* all = new std::vector<Strand>;
    for (size_t i = 0; i < kStrands; ++i) all->push_back(boost::asio::make_strand(api_worker_pool().get_executor()));
    return all;
  }();
  return (*strands)[key % kStrands];
}

std::string utf8_lossy(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Lead bytes of well-formed sequences; the byte after some leads has a narrower range, so
    // that overlong forms, surrogates and values past U+10FFFF fail at their second byte.
    const size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    const uint8_t lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
    const uint8_t hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
    size_t j = 1;
    while (j < len && i + j < size) {
      const uint8_t b = data[i + j];
      if (j == 1 ? b < lo || b > hi : (b & 0xc0) != 0x80) break;
      ++j;
    }
    if (len != 0 && j == len) {
      out.append(reinterpret_cast<const char*>(data + i), len);
    } else {
      out.append("\xef\xbf\xbd");  // the longest start of a valid sequence counts as one
    }
    i += j;
  }
  return out;
}

namespace {
void free_list(wire_uint_8_list* list) {
  if (!list) return;
  std::free(list->ptr);
  std::free(list);
}
}  // namespace

namespace wire {

Reply<SessionId::value_type> SessionId::decode(c_type list) {
  const bool ok = list && list->len == 16;
  ui_session_interface::SessionId id;
  if (ok) std::memcpy(id.bytes.data(), list->ptr, 16);
  free_list(list);
  if (!ok) return op_error("invalid uuid slice");
  return id;
}

Reply<std::string> String::decode(c_type list) {
  std::string s = list && list->len > 0 ? utf8_lossy(list->ptr, static_cast<size_t>(list->len)) : std::string();
  free_list(list);
  return s;
}

Reply<std::optional<std::string>> OptString::decode(c_type list) {
  if (!list) return std::optional<std::string>();
  return std::optional<std::string>(*String::decode(list));
}

Reply<std::vector<uint8_t>> Bytes::decode(c_type list) {
  std::vector<uint8_t> bytes;
  if (list && list->len > 0) bytes.assign(list->ptr, list->ptr + list->len);
  free_list(list);
  return bytes;
}

Reply<std::vector<int32_t>> I32List::decode(c_type list) {
  std::vector<int32_t> ints;
  if (list && list->len > 0) ints.assign(list->ptr, list->ptr + list->len);
  if (list) {
    std::free(list->ptr);
    std::free(list);
  }
  return ints;
}

Reply<std::vector<std::string>> StringList::decode(c_type list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (int32_t i = 0; i < list->len; ++i) out.push_back(*String::decode(list->ptr[i]));
  std::free(list->ptr);
  std::free(list);
  return out;
}

}  // namespace wire
}  // namespace vantor::ui_ffi
