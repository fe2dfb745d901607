#include "src/server/connection/file_clipboard.h"

#include "src/common/builtin_config.h"
#include "src/server/connection/log.h"

namespace vantor::server {

FileClipboardService& file_clipboard_service() {
  static FileClipboardService service;
  return service;
}

void serve_peer_cliprdr(ConnId id, const zqh::Cliprdr& cliprdr, const std::function<void(ToCm)>& to_cm) {
  if (cliprdr.has_files()) {
    CmClipboardFiles files;
    for (const auto& f : cliprdr.files().files()) files.files.emplace_back(f.name(), f.size());
    to_cm(std::move(files));
    return;
  }
  if ((cliprdr.has_format_data_request() || cliprdr.has_file_contents_request()) &&
      common::builtin_option_value("one-way-file-transfer") == "Y") {
    return;
  }
  if (auto served = file_clipboard_service().serve(id, cliprdr); !served) {
    conn_log()->error("failed to restart clipboard context: {}", served.error().message);
  }
}

std::optional<zqh::Message> clip_to_msg(const ClipboardFile& clip) {
  if (clip.kind == ClipboardFile::Kind::Notification) return std::nullopt;
  zqh::Message msg;
  *msg.mutable_cliprdr() = clip.cliprdr;
  return msg;
}

std::optional<zqh::Message> clipboard_file_for_peer(const ClipboardFile& clip, bool authorized,
                                                    bool file_transfer_enabled) {
  using K = ClipboardFile::Kind;
  if (!authorized) {
    conn_log()->debug("Discarding file clipboard message before authorization");
    return std::nullopt;
  }
  const bool stopping_allowed = clip.kind == K::MonitorReady || clip.kind == K::FormatList || clip.kind == K::FormatDataRequest;
  const bool stop = stopping_allowed && !file_transfer_enabled;
  conn_log()->debug("Process clipboard message from clip, stop: {}, is_stopping_allowed: {}, file_transfer_enabled: {}", stop,
                    stopping_allowed, file_transfer_enabled);
  if (stop) return std::nullopt;
  const bool announces = clip.kind == K::MonitorReady || clip.kind == K::FormatList || clip.kind == K::Notification;
  if (announces && common::builtin_option_value("one-way-file-transfer") == "Y") return std::nullopt;
  return clip_to_msg(clip);
}

}  // namespace vantor::server
