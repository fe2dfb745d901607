#include "src/client/headless_report.h"

#include "src/common/translate.h"

namespace vantor::client {

namespace {
std::string field(const nlohmann::json& fields, const char* key) {
  auto it = fields.find(key);
  if (it == fields.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}
}  // namespace

std::vector<std::string> HeadlessReport::next(int second) {
  std::vector<std::string> lines;
  std::string fps = "-", speed = "-", codec = "-";
  const auto events = sink_.events();
  for (; events_seen_ < events.size(); ++events_seen_) {
    const auto& e = events[events_seen_];
    if (e.name == "update_quality_status") {
      // Every such event has every field; the probe's fills only the delay and the bitrate.
      if (auto delay = field(e.fields, "delay"); !delay.empty()) round_trip_ms_ = delay;
      if (auto reported = field(e.fields, "speed"); !reported.empty()) {
        speed = reported;
        fps = field(e.fields, "fps");
        if (auto format = field(e.fields, "codec_format"); !format.empty()) codec = format;
      }
    } else if (e.name == "connection_ready" || e.name == "peer_info" || e.name == "switch_display") {
      lines.push_back("event " + e.name + " " + e.fields.dump());
    }
  }
  const auto boxes = sink_.boxes();
  for (; boxes_seen_ < boxes.size(); ++boxes_seen_) {
    const auto& b = boxes[boxes_seen_];
    const std::string text = common::translate(b.text);
    lines.push_back("message " + b.type + ": " + common::translate(b.title) + (text.empty() ? "" : " - " + text));
    // A prompt this session cannot answer ends it as well as an error does.
    if (b.type == "error" || b.type == "re-input-password" || b.type == "input-password" || b.type == "input-2fa")
      failed_ = true;
  }
  const auto picture = sink_.picture(0);
  std::string status = "t=" + std::to_string(second) + "s fps=" + fps + " bytes_per_s=" + speed +
                       " round_trip_ms=" + round_trip_ms_ + " codec=" + codec +
                       " frames=" + std::to_string(picture ? picture->count : 0);
  if (picture) status += " size=" + std::to_string(picture->image.width) + "x" + std::to_string(picture->image.height);
  lines.push_back(std::move(status));
  return lines;
}

}  // namespace vantor::client
