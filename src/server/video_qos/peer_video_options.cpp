#include "src/server/video_qos/peer_video_options.h"

#include "libs/grabix/src/common/codec.h"

namespace vantor::server {

void apply_video_quality_options(VideoQoS& qos, ConnId id, const zqh::OptionMessage& options) {
  switch (options.image_quality()) {
    case zqh::Low:
    case zqh::Balanced:
    case zqh::Best:
      qos.user_image_quality(id, options.image_quality());
      break;
    case zqh::NotSet:
      if (options.custom_image_quality() > 0) qos.user_image_quality(id, options.custom_image_quality());
      break;
    default:
      break;
  }
  // Rates outside 1 … 120 are ignored by the controller.
  if (options.custom_fps() > 0) qos.user_custom_fps(id, options.custom_fps());
}

void apply_video_options(ConnId id, const zqh::OptionMessage& options) {
  with_video_qos([&](VideoQoS& qos) { apply_video_quality_options(qos, id, options); });
  if (options.has_supported_decoding()) {
    grabix::apply_codec_update(grabix::codec_update::Update{id, options.supported_decoding()});
  }
}

bool apply_video_misc(VideoQoS& qos, ConnId id, const zqh::Misc& misc) {
  switch (misc.union_case()) {
    case zqh::Misc::kAutoAdjustFps:
      qos.user_auto_adjust_fps(id, misc.auto_adjust_fps());
      return true;
    case zqh::Misc::kClientRecordStatus:
      qos.user_record(id, misc.client_record_status());
      return true;
    default:
      return false;
  }
}

bool apply_video_misc(ConnId id, const zqh::Misc& misc) {
  return with_video_qos([&](VideoQoS& qos) { return apply_video_misc(qos, id, misc); });
}

}  // namespace vantor::server
