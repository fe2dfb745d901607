#include "src/clipboard_file/clipboard_file.h"

#include "libs/clipboard/src/platform/unix/local_file.h"
#include "libs/clipboard/src/platform/unix/serv_files.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/rate_limiter.h"

#include <sys/stat.h>

#include <mutex>

namespace vantor::clipboard_file {
namespace {

using K = ClipboardFile::Kind;
namespace unix_clip = ::clipboard::platform::unix;

auto logger() { return zqh_common::log::target("vantor::clipboard_file::unix_file_clip"); }

zqh_common::RateLimiter& read_failures() {
  static zqh_common::RateLimiter limiter(std::chrono::seconds(5));
  return limiter;
}

}  // namespace

zqh::Message clip_to_msg(ClipboardFile clip) {
  zqh::Message msg;
  if (clip.kind == K::Notice) {
    auto* box = msg.mutable_message_box();
    box->set_msgtype(std::move(clip.notice_type));
    box->set_title(std::move(clip.notice_title));
    box->set_text(std::move(clip.notice_text));
    return msg;
  }
  if (clip.kind == K::Files) {
    auto* files = msg.mutable_cliprdr()->mutable_files();
    for (auto& f : *clip.cliprdr.mutable_files()->mutable_files()) {
      // Only a name that is a local path can be looked up; the list we serve names files by
      // display name and carries their sizes already, so an empty file there stays listed.
      if (f.size() == 0 && f.name().starts_with('/')) {
        struct stat st {};
        if (::stat(f.name().c_str(), &st) != 0) continue;
        f.set_size(static_cast<uint64_t>(st.st_size));
      }
      *files->add_files() = std::move(f);
    }
    return msg;
  }
  *msg.mutable_cliprdr() = std::move(clip.cliprdr);
  return msg;
}

std::optional<ClipboardFile> msg_to_clip(zqh::Cliprdr cliprdr) {
  using U = zqh::Cliprdr::UnionCase;
  K kind;
  switch (cliprdr.union_case()) {
    case U::kReady: kind = K::MonitorReady; break;
    case U::kFormatList: kind = K::FormatList; break;
    case U::kFormatListResponse: kind = K::FormatListResponse; break;
    case U::kFormatDataRequest: kind = K::FormatDataRequest; break;
    case U::kFormatDataResponse: kind = K::FormatDataResponse; break;
    case U::kFileContentsRequest: kind = K::FileContentsRequest; break;
    case U::kFileContentsResponse: kind = K::FileContentsResponse; break;
    case U::kTryEmpty: kind = K::TryEmpty; break;
    default: return std::nullopt;  // a file list, or nothing
  }
  return ClipboardFile::of(std::move(cliprdr), kind);
}

ClipboardFile new_file_format_list() {
  zqh::Cliprdr c;
  auto* list = c.mutable_format_list();
  for (int32_t id : {::clipboard::kFileDescriptorFormatId, ::clipboard::kFileContentsFormatId}) {
    auto* f = list->add_formats();
    f->set_id(id);
    f->set_format(*lookup_clipboard_format_name(id));
  }
  return ClipboardFile::of(std::move(c), K::FormatList);
}

bool is_for_file_context(K kind) {
  return kind == K::FormatList || kind == K::FormatDataResponse || kind == K::FileContentsResponse || kind == K::TryEmpty;
}

std::vector<ClipboardFile> serve_clip_file(const ClipboardFile& clip, int32_t conn_id) {
  logger()->debug("got clipfile from client peer");
  std::vector<ClipboardFile> answers;
  switch (clip.kind) {
    case K::Notice:
      logger()->debug("notify callback: type: {}, title: {}, text: {}", clip.notice_type, clip.notice_title,
                      clip.notice_text);
      break;
    case K::MonitorReady: logger()->debug("client is ready for clipboard"); break;
    case K::FormatListResponse: break;
    case K::FormatDataRequest: {
      logger()->debug("requested format id: {}", clip.cliprdr.format_data_request().requested_format_id());
      std::string data = unix_clip::get_file_descriptor_data(conn_id);
      const int32_t flags = data.empty() ? ::clipboard::kMsgFlagsFail : ::clipboard::kMsgFlagsOk;
      answers.push_back(ClipboardFile::format_data_response(flags, std::move(data)));
      break;
    }
    case K::FileContentsRequest: {
      const auto& q = clip.cliprdr.file_contents_request();
      logger()->debug(
          "file contents request: stream_id: {}, list_index: {}, dw_flags: {}, n_position_low: {}, n_position_high: {}, "
          "cb_requested: {}",
          q.stream_id(), q.list_index(), q.dw_flags(), q.n_position_low(), q.n_position_high(), q.cb_requested());
      unix_clip::FileContentsRequest request{conn_id,          q.stream_id(),         q.list_index(),
                                             q.dw_flags(),     q.n_position_low(),    q.n_position_high(),
                                             q.cb_requested(), q.have_clip_data_id(), q.clip_data_id()};
      for (auto& item : unix_clip::serve_file_contents(request)) {
        if (auto* reply = std::get_if<ClipboardFile>(&item)) {
          answers.push_back(std::move(*reply));
          continue;
        }
        if (auto count = read_failures().check()) {
          logger()->error("{}", zqh_common::RateLimiter::with_count(
                                    "failed to read file contents: " + std::get<CliprdrError>(item).to_string(), *count));
        }
        answers.push_back(ClipboardFile::file_contents_response(::clipboard::kMsgFlagsFail, q.stream_id(), {}));
      }
      break;
    }
    default: logger()->error("unsupported clipboard file type"); break;
  }
  return answers;
}

namespace {

bool sync_offered_files(const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> items(paths.begin(), paths.end());
  if (auto err = unix_clip::sync_local_clipboard_files(items)) {
    logger()->error("Failed to sync clipboard files: {}", err->to_string());
    return false;
  }
  return true;
}

}  // namespace

bool offer_local_files(const std::vector<std::string>& paths) {
  if (!sync_offered_files(paths)) return false;
  ::clipboard::send_clip_data(0, new_file_format_list());
  return true;
}

bool offer_local_files(const std::vector<std::string>& paths, const std::vector<int32_t>& conn_ids) {
  if (!sync_offered_files(paths)) return false;
  for (int32_t id : conn_ids) {
    if (auto err = ::clipboard::send_clip_data(id, new_file_format_list())) {
      logger()->debug("file list announcement for {} dropped: {}", id, err->to_string());
    }
  }
  return true;
}

std::vector<zqh::Message> serve_clip_file_message(const ClipboardFile& clip, int32_t conn_id) {
  std::vector<zqh::Message> out;
  for (auto& answer : serve_clip_file(clip, conn_id)) out.push_back(clip_to_msg(std::move(answer)));
  return out;
}

}  // namespace vantor::clipboard_file
