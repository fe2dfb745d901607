#pragma once

// Serving the contents of offered files to a peer that pasted them: size requests and range
// requests of the current list or of a history list (local_file.h). Contents are served only
// from a list the asking connection fetched. Each call yields one answer (a reply or an error)
// and, for the first range of the first file, a `Files` item before it.

#include "libs/clipboard/src/clip_file.h"
#include "libs/clipboard/src/error.h"
#include "libs/clipboard/src/platform/unix/local_file.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace clipboard::platform::unix {

inline constexpr uint64_t kMaxRangeReply = 16 * 1024 * 1024;

struct FileContentsRequest {
  int32_t conn_id = 0;
  int32_t stream_id = 0;
  int32_t list_index = 0;
  int32_t dw_flags = 0;
  int32_t n_position_low = 0;
  int32_t n_position_high = 0;
  int32_t cb_requested = 0;
  bool have_clip_data_id = false;
  int32_t clip_data_id = 0;
};

using ServeItem = std::variant<ClipboardFile, CliprdrError>;

std::vector<ServeItem> serve_file_contents(FileLists& lists, const FileContentsRequest& request);
inline std::vector<ServeItem> serve_file_contents(const FileContentsRequest& request) {
  return serve_file_contents(file_lists(), request);
}

// Gives a file entry its reader when it has none; folders get none.
std::optional<CliprdrError> open_file_reader(LocalFile& file);

}  // namespace clipboard::platform::unix
