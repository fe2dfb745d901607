// Reads arbitrary bytes as a VP9 and as an AV1 packet with the size checks the decoders run before
// the codec libraries see a packet from a peer. Where the library's own stream-info peek finds
// a picture larger than a decoder takes, in a packet it reads as the decoder does, the check must
// refuse the packet too; nothing may read past the packet.
#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/codec_support.h"
#include "libs/grabix/src/common/vpxcodec.h"

#include <aom/aomdx.h>
#include <vpx/vp8dx.h>

#include <cstdlib>
#include <vector>

namespace {

bool too_large(unsigned width, unsigned height) {
  return grabix::codec_support::refuse_picture_size(width, height).has_value();
}

// Whether an AV1 packet is one OBU after any temporal delimiters. libaom's peek reads a header
// on into the OBUs after it where the decoder stops at its size, so only a lone OBU lets the
// peek answer for the decoder.
bool lone_obu(std::span<const uint8_t> packet) {
  while (packet.size() >= 2 && packet[0] == 0x12 && packet[1] == 0) packet = packet.subspan(2);
  if (packet.empty()) return false;
  size_t pos = 1 + ((packet[0] >> 2) & 1);
  if (((packet[0] >> 1) & 1) == 0) return pos <= packet.size();
  size_t payload = 0;
  for (int i = 0; i < 8 && pos < packet.size(); ++i) {
    payload |= size_t{packet[pos] & 0x7fu} << (7 * i);
    if ((packet[pos++] & 0x80) == 0) return payload == packet.size() - pos;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the packet, so that a read past its end is reported.
  const std::vector<uint8_t> packet(data, data + size);
  const std::span<const uint8_t> bytes(packet);

  const bool vp9_refused = grabix::refuse_vp9_sizes(bytes).has_value();
  // The peek reads the frame at the start of the packet; a superframe index at the end says
  // where that frame ends, which the peek does not know.
  const bool indexed = size > 0 && (packet.back() & 0xe0) == 0xc0;
  vpx_codec_stream_info_t vp9{};
  vp9.sz = sizeof(vp9);
  if (!indexed && size > 0 &&
      vpx_codec_peek_stream_info(vpx_codec_vp9_dx(), packet.data(), static_cast<unsigned>(size), &vp9) ==
          VPX_CODEC_OK &&
      too_large(vp9.w, vp9.h) && !vp9_refused) {
    std::abort();
  }

  const bool av1_refused = grabix::refuse_sequence_sizes(bytes).has_value();
  aom_codec_stream_info_t av1{};
  if (lone_obu(bytes) && aom_codec_peek_stream_info(aom_codec_av1_dx(), packet.data(), size, &av1) == AOM_CODEC_OK &&
      too_large(av1.w, av1.h) && !av1_refused) {
    std::abort();
  }
  return 0;
}
