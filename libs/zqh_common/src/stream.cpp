/*
 * Builds message sending and timed reading on the virtual send_bytes and next, so every kind of
 * stream shares them.
 */
#include "libs/zqh_common/src/stream.h"

#include "libs/zqh_common/src/async/timeout.h"

#include "libs/base/src/wire/codec.h"

namespace zqh_common {

Task<Result<void>> Stream::send(const google::protobuf::Message& msg) {
  std::string wire = base::encode(msg);
  co_return co_await send_bytes(base::as_bytes(wire));
}

Task<NextFrame> Stream::next_timeout(uint64_t ms) {
  auto frame = co_await timeout(ms, next());
  // A passed deadline becomes an empty optional, the same value as the stream's end; other errors
  // go through unchanged.
  if (!frame && frame.error() == Error::deadline_elapsed()) co_return std::optional<Bytes>{};
  co_return frame;
}

}  // namespace zqh_common
