#include "libs/zqh_common/src/compress.h"

#include "libs/base/src/wire/zstd_frames.h"

#include <spdlog/spdlog.h>
#include <zstd.h>

#include <memory>

namespace zqh_common {
namespace {

constexpr int kCompressionLevel = 3;

struct CctxDeleter {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct DctxDeleter {
  void operator()(ZSTD_DStream* ctx) const { ZSTD_freeDStream(ctx); }
};

std::shared_ptr<spdlog::logger> compress_log() {
  auto logger = spdlog::get("zqh_common::compress");
  return logger ? logger : spdlog::default_logger();
}

}  // namespace

Bytes compress_frame(std::span<const uint8_t> data) {
  thread_local std::unique_ptr<ZSTD_CCtx, CctxDeleter> ctx(ZSTD_createCCtx());
  thread_local bool in_use = false;
  if (!ctx) {
    compress_log()->debug("Failed to get compressor: out of memory");
    return {};
  }
  if (in_use) return {};
  in_use = true;
  Bytes out(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compressCCtx(ctx.get(), out.data(), out.size(), data.data(), data.size(),
                               kCompressionLevel);
  in_use = false;
  if (ZSTD_isError(n)) {
    compress_log()->debug("Failed to compress: {}", ZSTD_getErrorName(n));
    return {};
  }
  out.resize(n);
  return out;
}

std::optional<Bytes> decompress_frame(std::span<const uint8_t> data, size_t limit) {
  std::unique_ptr<ZSTD_DStream, DctxDeleter> ds(ZSTD_createDStream());
  if (!ds || data.empty()) return std::nullopt;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  Bytes out;
  base::ZstdFrameSizes frames;
  // Grow as data arrives, never past limit + 1: one byte over the limit proves the overflow.
  const size_t chunk = ZSTD_DStreamOutSize();
  while (true) {
    if (out.size() > limit) return std::nullopt;
    size_t room = std::min(chunk, limit + 1 - out.size());
    size_t before = out.size();
    out.resize(before + room);
    ZSTD_outBuffer ob{out.data() + before, room, 0};
    size_t in_before = in.pos;
    size_t hint = ZSTD_decompressStream(ds.get(), &ob, &in);
    out.resize(before + ob.pos);
    if (ZSTD_isError(hint)) return std::nullopt;
    if (hint == 0) {
      if (!frames.frame_ended(data.data(), in.pos, out.size())) return std::nullopt;
      if (in.pos == in.size) break;  // last frame complete and flushed
    }
    if (ob.pos == 0 && in.pos == in_before) return std::nullopt;  // truncated: no progress
  }
  if (out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace zqh_common
