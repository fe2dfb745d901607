#include "libs/zqh_common/src/stream.h"

#include "libs/zqh_common/src/async/timeout.h"

#include <google/protobuf/message_lite.h>

namespace zqh_common {

Task<Result<void>> Stream::send(const google::protobuf::MessageLite& msg) {
  std::string wire;
  if (!msg.SerializeToString(&wire)) co_return Error::invalid_input("failed to serialize message");
  co_return co_await send_bytes({reinterpret_cast<const uint8_t*>(wire.data()), wire.size()});
}

Task<NextFrame> Stream::next_timeout(uint64_t ms) {
  auto frame = co_await timeout(ms, next());
  if (!frame && frame.error() == Error::deadline_elapsed()) co_return std::optional<Bytes>{};
  co_return frame;
}

}  // namespace zqh_common
