#pragma once

// The file-clipboard context of this process on X11: files the peer copied are offered on
// `CLIPBOARD` as `text/uri-list` and `x-special/gnome-copied-files`, answered lazily. Only when
// a client converts one of them is an empty placeholder made (a 0600 file in a 0700 folder of
// the user's runtime folder); the paste observer then finds its copy and the paste task fetches
// the real files into that folder. A placeholder goes at the next offer, on a request to empty
// the clipboard, 30 s after it was made, or with the context. The owner keeps what a target
// first gave, so once its placeholder is pasted or expired the offer is renewed (while we
// still own `CLIPBOARD`): the next conversion makes a new placeholder.
//
// Threads: the selection owner's (makes placeholders), the placeholder remover, the observer's
// and the paste task's. Every operation of the context comes through the process holder.

#include "libs/clipboard/src/file_context.h"
#include "libs/clipboard/src/platform/unix/paste_observer.h"
#include "libs/clipboard/src/platform/unix/paste_task.h"
#include "libs/clipboard/src/platform/unix/x11/selection.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace clipboard::platform::unix::x11 {

inline constexpr char kPlaceholderPrefix[] = ".vantor_";
inline constexpr size_t kMaxPlaceholders = 3;
inline constexpr auto kPlaceholderLife = std::chrono::seconds(30);

// The private folder of placeholders, created 0700 and checked (owner, mode, not a link).
std::optional<std::filesystem::path> placeholder_dir();
// Whether a clipboard URL names one of our placeholders.
bool is_own_temp_file_url(std::string_view url);

class PasteboardContext final : public FileClipboardContext {
 public:
  // Connects to `display` (empty: $DISPLAY) and starts the threads.
  static CliprdrResult<std::unique_ptr<FileClipboardContext>> create(const std::string& display = "");
  ~PasteboardContext() override;

  bool empty_clipboard(int32_t conn_id) override;
  std::optional<CliprdrError> handle_clip_file_message(int32_t conn_id, ClipboardFile msg) override;
  std::optional<PasteProgress> paste_task_progress() override { return runner_.progress(); }
  void cancel_paste_task() override { runner_.cancel(); }
  void stop(int32_t conn_id) override;

 private:
  PasteboardContext() = default;
  std::optional<CliprdrError> offer_file_placeholder(int32_t conn_id, const zqh::CliprdrServerFormatList& formats);
  // The placeholder of the current offer, made on first request.
  std::optional<std::filesystem::path> make_placeholder(int32_t format_id, int32_t conn_id);
  std::vector<Offer> make_offers(int32_t format_id, int32_t conn_id);
  void remove_later(std::string path);
  void run_remover();
  // Offers the current files afresh if the placeholder of `path` belongs to the current offer.
  void renew_offer(const std::string& path);

  struct Current {
    int32_t format_id = 0, conn_id = 0;
    std::string placeholder;  // made for this offer; empty until a client asked
    bool active = false;
  };
  std::mutex offer_mu_;
  Current current_;

  std::filesystem::path dir_;
  PasteTaskRunner runner_;
  PasteObserver observer_;
  std::unique_ptr<SelectionOwner> owner_;

  std::mutex remover_mu_;
  std::condition_variable remover_cv_;
  std::deque<std::pair<std::string, bool>> remover_queue_;  // path, renew once deleted
  bool remover_closed_ = false;
  std::thread remover_thread_;
};

}  // namespace clipboard::platform::unix::x11
