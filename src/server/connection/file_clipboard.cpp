#include "src/server/connection/file_clipboard.h"

#include "libs/clipboard/src/file_context.h"
#include "libs/clipboard/src/platform/unix/x11/file_offer.h"
#include "src/clipboard/sync.h"
#include "src/clipboard_file/clipboard_file.h"
#include "src/common/builtin_config.h"
#include "src/server/connection/log.h"
#include "src/server/fixed_services.h"

#include <map>
#include <memory>
#include <mutex>

namespace vantor::server {

namespace cf = vantor::clipboard_file;

FileClipboardService& file_clipboard_service() {
  static FileClipboardService service;
  return service;
}

void serve_peer_cliprdr(ConnId id, const zqh::Cliprdr& cliprdr, bool peer_has_file_clipboard,
                        const std::function<void(ToCm)>& to_cm) {
  if (cliprdr.has_files()) {
    CmClipboardFiles files;
    for (const auto& f : cliprdr.files().files()) files.files.emplace_back(f.name(), f.size());
    to_cm(std::move(files));
    return;
  }
  if (!peer_has_file_clipboard) return;
  if ((cliprdr.has_format_data_request() || cliprdr.has_file_contents_request()) &&
      common::builtin_option_value("one-way-file-transfer") == "Y") {
    return;
  }
  if (auto served = file_clipboard_service().serve(id, cliprdr); !served) {
    conn_log()->error("failed to restart clipboard context: {}", served.error().message);
  }
}

void install_file_clipboard_service() {
  // The clipboard side: files copied here are offered to the peers, our placeholder is known as
  // ours, and taking it off the clipboard drops what the file clipboard offers.
  set_file_clipboard_sync([](const std::vector<std::string>& paths) { cf::offer_local_files(paths); });
  if (auto dir = ::clipboard::platform::unix::x11::placeholder_dir()) {
    vantor::clipboard::set_placeholder_prefixes({(*dir / ::clipboard::platform::unix::x11::kPlaceholderPrefix).string()});
  }
  vantor::clipboard::ClipboardHub::process().set_file_clipboard_emptier(
      [](int32_t conn_id) { return cf::empty_file_clipboard(conn_id); });

  // Answers and the library's messages reach each connection through the process's clipboard
  // channels, under the connection's id.
  auto& service = file_clipboard_service();
  service.open_channel = [](ConnId id) {
    auto [tx, rx] = make_channel<ClipboardFile>();
    ::clipboard::register_server_clip_channel(id, [tx = std::move(tx)](ClipboardFile clip) { return tx.send(std::move(clip)); });
    return std::optional<ChannelReceiver<ClipboardFile>>(std::move(rx));
  };
  service.serve = [](ConnId id, const zqh::Cliprdr& cliprdr) -> zqh_common::Result<void> {
    auto clip = cf::msg_to_clip(cliprdr);
    if (!clip) return {};
    if (cf::is_for_file_context(clip->kind)) {
      if (auto err = cf::clipboard_context_send()) {
        return zqh_common::Result<void>(zqh_common::Error::other(err->to_string()));
      }
      if (auto err = cf::send_clip_to_file_context_conn(id, std::move(*clip))) {
        conn_log()->debug("file clipboard context: {}", err->to_string());
      }
      return {};
    }
    for (auto& answer : cf::serve_clip_file(*clip, id)) {
      if (auto err = ::clipboard::send_clip_data(id, std::move(answer))) {
        conn_log()->debug("file clipboard answer for connection {} dropped: {}", id, err->to_string());
      }
    }
    return {};
  };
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
  const bool announces = clip.kind == K::MonitorReady || clip.kind == K::FormatList;
  if (announces && common::builtin_option_value("one-way-file-transfer") == "Y") return std::nullopt;
  return cf::clip_to_msg(clip);
}

}  // namespace vantor::server
