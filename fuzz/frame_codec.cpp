// Feeds arbitrary bytes, in arbitrary pieces, to the frame decoder with a small frame limit,
// and opens every decoded frame under a key: nothing may crash or allocate without bound.

#include "libs/zqh_common/src/bytes_codec.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zqh_common::FrameCodec codec;
  codec.set_max_frame_length(1 << 16);
  zqh_common::SessionCipher cipher;
  std::array<uint8_t, 32> key{};
  cipher.set_shared_key(zqh_common::SecretKey(key));
  zqh_common::BytesMut buffer;
  const size_t piece = data[0] % 17 + 1;
  for (size_t at = 1; at < size; at += piece) {
    buffer.append({data + at, std::min(piece, size - at)});
    for (;;) {
      auto frame = codec.decode(buffer);
      if (!frame) return 0;
      if (!*frame) break;
      (void)cipher.decrypt(**frame);
    }
  }
  return 0;
}
