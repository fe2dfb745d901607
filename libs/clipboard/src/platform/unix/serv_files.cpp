#include "libs/clipboard/src/platform/unix/serv_files.h"

#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"

#include <sys/stat.h>

#include <filesystem>

namespace clipboard::platform::unix {
namespace {

auto logger() { return zqh_common::log::target("clipboard::platform::unix::serv_files"); }

// The error of a range request on a folder entry, which has no file to read.
struct NoHandleCategory : std::error_category {
  const char* name() const noexcept override { return "serv_files"; }
  std::string message(int) const override { return "file handle not found"; }
};
std::error_code no_handle() {
  static NoHandleCategory category;
  return std::error_code(1, category);
}

std::string le64(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

CliprdrError not_available(const FileContentsRequest& r) {
  std::string id = r.have_clip_data_id ? "Some(" + std::to_string(r.clip_data_id) + ")" : "None";
  return CliprdrError::invalid_request("file list " + id + " is not available to conn: " + std::to_string(r.conn_id));
}

// The list the request may read: one that this connection fetched.
LocalFileList* choose_list(FileLists& lists, const FileContentsRequest& r, bool& from_history) {
  from_history = false;
  auto matches = [&](const LocalFileList& l) {
    return l.fetched_by(r.conn_id) && (!r.have_clip_data_id || l.clip_data_id == static_cast<uint32_t>(r.clip_data_id));
  };
  if (matches(lists.current)) return &lists.current;
  for (auto it = lists.history.rbegin(); it != lists.history.rend(); ++it) {
    if (matches(*it)) {
      from_history = true;
      return &*it;
    }
  }
  return nullptr;
}

// The `Files` item: every listed regular file by display name, an empty one's size read here.
std::optional<ClipboardFile> files_item(const LocalFileList& list) {
  zqh::Cliprdr c;
  auto* files = c.mutable_files();
  for (const auto& f : list.files) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(f.path, ec)) continue;
    uint64_t size = f.size;
    if (size == 0) {
      struct stat st {};
      if (::stat(f.path.c_str(), &st) == 0) size = static_cast<uint64_t>(st.st_size);
    }
    auto* item = files->add_files();
    item->set_name(f.display_name);
    item->set_size(size);
  }
  if (files->files_size() == 0) return std::nullopt;
  return ClipboardFile::of(std::move(c), ClipboardFile::Kind::Files);
}

}  // namespace

std::optional<CliprdrError> open_file_reader(LocalFile& file) {
  if (file.is_dir || file.reader) return std::nullopt;
  auto opened = FileReader::open(file.path, file.inside_folder);
  if (auto* err = std::get_if<std::error_code>(&opened)) return CliprdrError::file_error(file.path.string(), *err);
  file.reader.emplace(std::move(std::get<FileReader>(opened)));
  file.offset = 0;
  return std::nullopt;
}

std::vector<ServeItem> serve_file_contents(FileLists& lists, const FileContentsRequest& r) {
  const bool range = r.dw_flags == kContentsRange;
  if (!range && r.dw_flags != kContentsSize) {
    return {CliprdrError::invalid_request("got invalid FileContentsRequest, dw_flats: " + std::to_string(r.dw_flags))};
  }
  std::lock_guard current_lock(lists.current_mu);
  std::lock_guard history_lock(lists.history_mu);
  std::vector<ServeItem> out;
  bool from_history = false;
  LocalFileList* list = choose_list(lists, r, from_history);
  if (!list) return {not_available(r)};
  const size_t index = static_cast<size_t>(static_cast<int64_t>(r.list_index));
  const std::string conn = std::to_string(r.conn_id);

  if (range && from_history && index < list->files.size() && !list->files[index].is_dir) {
    auto& f = list->files[index];
    if (auto err = open_file_reader(f)) return {*err};
    struct stat st {};
    if (::fstat(f.reader->fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) != f.size ||
        st.st_mtim.tv_sec != f.last_write_time.seconds ||
        static_cast<uint32_t>(st.st_mtim.tv_nsec) != f.last_write_time.nanos) {
      return {CliprdrError::invalid_request("file " + f.display_name + " changed since its list was sent")};
    }
  }
  auto bad_index = [&] {
    auto err = CliprdrError::invalid_request("invalid file index " + std::to_string(index) +
                                             " requested from conn: " + conn);
    logger()->error("{}", err.to_string());
    return err;
  };

  std::string data;
  if (!range) {
    logger()->debug("file contents (size) requested from conn: {}", conn);
    if (index >= list->files.size()) return {bad_index()};
    auto& f = list->files[index];
    logger()->debug("conn {} requested file-{}: {}", conn, r.list_index, f.display_name);
    data = le64(f.size);
  } else {
    const uint64_t offset =
        static_cast<uint64_t>(static_cast<uint32_t>(r.n_position_low)) |
        (static_cast<uint64_t>(static_cast<uint32_t>(r.n_position_high)) << 32);
    const uint64_t requested = static_cast<uint32_t>(r.cb_requested);
    if (index == list->first_file_index && offset == 0) {
      if (auto files = files_item(*list)) out.emplace_back(std::move(*files));
    }
    logger()->debug("file contents (range from {} length {}) request from conn: {}", offset, requested, conn);
    if (index >= list->files.size()) return {bad_index()};
    auto& f = list->files[index];
    logger()->debug("conn {} requested file-{}: {}", conn, r.list_index, f.display_name);
    if (offset > f.size) {
      auto err = CliprdrError::invalid_request("invalid reading offset requested from conn: " + conn);
      logger()->error("{}", err.to_string());
      return {err};
    }
    const uint64_t length = std::min(requested, f.size - offset);
    if (length > kMaxRangeReply) {
      return {CliprdrError::invalid_request("file contents request of " + std::to_string(length) +
                                            " bytes exceeds the " + std::to_string(kMaxRangeReply) +
                                            " byte limit, conn: " + conn)};
    }
    data.assign(length, '\0');
    if (auto err = open_file_reader(f)) return {*err};
    if (!f.reader) {
      return {CliprdrError::file_error(f.path.string(), no_handle())};
    }
    std::error_code ec;
    if (offset != f.offset) ec = f.reader->seek(offset);
    if (!ec) ec = f.reader->read_exact(std::span(reinterpret_cast<uint8_t*>(data.data()), data.size()));
    if (ec) {
      f.offset = 0;
      f.reader.reset();
      return {CliprdrError::file_error(f.path.string(), ec)};
    }
    f.offset = offset + length;
    if (f.offset >= f.size) {
      f.offset = 0;
      f.reader.reset();
    }
  }
  logger()->debug("file contents sent to conn: {}", conn);
  size_t next = index + 1;
  while (next < list->files.size() && list->files[next].is_dir) ++next;
  // Besides files read mid-way, only this file and the next keep a reader: a peer walking the
  // list would otherwise hold every file open, each with its 8 MiB buffer.
  for (size_t i = 0; i < list->files.size(); ++i) {
    if (i != index && i != next && list->files[i].offset == 0) list->files[i].reader.reset();
  }
  if (next < list->files.size()) {
    if (auto err = open_file_reader(list->files[next])) {
      logger()->trace("failed to preload the next file: {}", err->debug_string());
    }
  }
  out.emplace_back(ClipboardFile::file_contents_response(kMsgFlagsOk, r.stream_id, std::move(data)));
  return out;
}

}  // namespace clipboard::platform::unix
