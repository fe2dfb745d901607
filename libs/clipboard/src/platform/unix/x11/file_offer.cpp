/*
 * Puts files copied on a peer on the X11 clipboard and ties a client's paste to fetching them. A
 * format list from the peer becomes lazy offers; the first conversion creates a placeholder,
 * queues it for removal and announces it to the observer, whose report of a paste starts the
 * runner. The peer's data responses then go to the runner. A remover thread deletes placeholders
 * and renews the offer when one was pasted or timed out. Offer state and remover queue have a
 * mutex each, and both are released before the selection owner is called.
 */
#include "libs/clipboard/src/platform/unix/x11/file_offer.h"

#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace clipboard::platform::unix::x11 {
namespace fs = std::filesystem;

namespace {

auto logger() { return zqh_common::log::target("clipboard::platform::unix::x11::file_offer"); }

std::string new_uuid() {
  // One generator for each thread, seeded once, so no lock is needed.
  thread_local std::mt19937_64 gen(std::random_device{}());
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    uint64_t r = gen();
    std::memcpy(b + i, &r, 8);
  }
  // Sets the version 4 and variant bits of a random UUID and keeps the other bits: FF becomes 4F
  // in byte 6, and 00 becomes 80 in byte 8.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

// A file URL: every byte outside the unreserved set and "/" percent-encoded.
std::string file_url(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes are taken as unsigned because isalnum is undefined for negative values and the shift
  // below indexes the digit table. The UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Errors end the count without being reported, so a folder that can't be read counts as 0. Folders
// with the prefix are not counted.
size_t count_placeholders(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && it->path().filename().string().starts_with(kPlaceholderPrefix)) ++n;
  }
  return n;
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

std::optional<fs::path> placeholder_dir() {
  auto run = zqh_common::config::runtime_dir(::getuid());
  if (!run) return std::nullopt;
  fs::path dir = *run / "vantor" / "clipboard-files";
  if (!zqh_common::config::create_private_dirs(dir)) return std::nullopt;
  struct stat st {};
  // lstat looks at the path itself, so a link in place of the folder is refused. Any permission
  // for group or others fails the mask: 0750 & 077 is 050, while 0700 gives 0.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return dir;
}

bool is_own_temp_file_url(std::string_view url) {
  auto dir = placeholder_dir();
  if (!dir) return false;
  // The prefix is encoded by the same function as the offered URLs, so both sides compare in
  // encoded form. The file itself need not exist any more.
  const std::string prefix = file_url(*dir / kPlaceholderPrefix);
  return url.starts_with(prefix);
}

CliprdrResult<std::unique_ptr<FileClipboardContext>> PasteboardContext::create(const std::string& display) {
  auto dir = placeholder_dir();
  if (!dir) return CliprdrError::common_error("no private folder for clipboard placeholders");
  std::unique_ptr<PasteboardContext> ctx(new PasteboardContext());
  ctx->dir_ = *dir;
  PasteTaskRunner* runner = &ctx->runner_;
  PasteboardContext* self = ctx.get();
  // The callback holds plain pointers into the context, so the observer has to be stopped before
  // the context's members go. The runner is told first; only then is the source queued, so its
  // deletion can't begin before on_file_pasted returns.
  auto pasted = [runner, self](const PasteObserverInfo& info) {
    runner->on_file_pasted(info);
    std::lock_guard lock(self->remover_mu_);
    self->remover_queue_.emplace_back(info.src, true);
    self->remover_cv_.notify_one();
  };
  if (auto err = ctx->observer_.start(pasted)) {
    return CliprdrError::common_error(*err);
  }
  std::string error;
  ctx->owner_ = SelectionOwner::open(display, error);
  if (!ctx->owner_) return CliprdrError::common_error("failed to get general pasteboard: " + error);
  // Started last, because renew_offer uses owner_ without checking it for null. If an earlier step
  // fails, the destructor finds the thread not joinable and skips the join.
  ctx->remover_thread_ = std::thread([c = ctx.get()] { c->run_remover(); });
  return std::unique_ptr<FileClipboardContext>(std::move(ctx));
}

PasteboardContext::~PasteboardContext() {
  {
    std::lock_guard lock(remover_mu_);
    // Set under the mutex, so the remover can't miss it between testing its condition and going to
    // sleep.
    remover_closed_ = true;
  }
  remover_cv_.notify_all();
  // Must come before the owner is reset: the remover may be in renew_offer, which uses it.
  if (remover_thread_.joinable()) remover_thread_.join();  // deletes the remembered placeholder
  owner_.reset();  // no placeholder is made any more
  observer_.release();
  observer_.stop();
}

bool PasteboardContext::empty_clipboard(int32_t) {
  {
    std::lock_guard lock(offer_mu_);
    // An inactive offer is not renewed, so deleting its placeholder can't bring the files back.
    current_.active = false;
  }
  // An empty path makes the remover delete the placeholder it remembers and remember nothing in
  // its place.
  remove_later("");
  return true;
}

void PasteboardContext::stop(int32_t conn_id) {
  runner_.cancel_for(conn_id);
  bool offered_by_it = false;
  {
    std::lock_guard lock(offer_mu_);
    offered_by_it = current_.active && current_.conn_id == conn_id;
  }
  // Called after the lock is released: empty_clipboard takes offer_mu_ itself, and a std::mutex
  // can't be locked twice by one thread.
  if (offered_by_it) empty_clipboard(conn_id);
}

std::optional<CliprdrError> PasteboardContext::handle_clip_file_message(int32_t conn_id, ClipboardFile msg) {
  switch (msg.kind) {
    case ClipboardFile::Kind::FormatList: return offer_file_placeholder(conn_id, msg.cliprdr.format_list());
    case ClipboardFile::Kind::FormatDataResponse: {
      const auto& r = msg.cliprdr.format_data_response();
      return runner_.handle_format_data_response(conn_id, r.msg_flags(), r.format_data());
    }
    case ClipboardFile::Kind::FileContentsResponse: {
      auto* r = msg.cliprdr.mutable_file_contents_response();
      runner_.forward_file_contents_response(
          ContentsResponse{std::move(*r->mutable_requested_data()), conn_id, r->msg_flags(), r->stream_id()});
      return std::nullopt;
    }
    case ClipboardFile::Kind::TryEmpty:
      logger()->debug("empty_clipboard called");
      empty_clipboard(conn_id);
      logger()->debug("empty_clipboard called, conn_id {}, return true", conn_id);
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<CliprdrError> PasteboardContext::offer_file_placeholder(int32_t conn_id,
                                                                      const zqh::CliprdrServerFormatList& formats) {
  // Counts what is in the folder, so files left there by an earlier run count too: two let the
  // offer through, three refuse it.
  if (size_t n = count_placeholders(dir_); n >= kMaxPlaceholders) {
    return CliprdrError::common_error("too many temp files, current: " + std::to_string(n) +
                                      ", limit: " + std::to_string(kMaxPlaceholders));
  }
  // Held until the return, so the test for an active task and the new offer are one step for other
  // code that takes this mutex.
  std::lock_guard runner_lock(runner_.mutex());
  if (runner_.has_active_task()) return CliprdrError::common_error("previous file paste task is not finished");
  bool has_contents = false;
  std::optional<int32_t> descriptor_id;
  for (const auto& f : formats.formats()) {
    if (f.format() == kFileContentsFormatName) has_contents = true;
    if (f.format() == kFileDescriptorFormatName && !descriptor_id) descriptor_id = f.id();
  }
  if (!has_contents) return CliprdrError::common_error("no file contents format found");
  if (!descriptor_id) return CliprdrError::common_error("no file descriptor format found");

  {
    std::lock_guard lock(offer_mu_);
    // Set before the offer is made, because a client may convert it at once and make_placeholder
    // records its path only if this state matches.
    current_ = Current{*descriptor_id, conn_id, "", true};
  }
  auto offers = make_offers(*descriptor_id, conn_id);
  std::string error;
  if (!owner_->offer(std::move(offers), error)) {
    logger()->error("failed to offer the placeholder: {}", error);
    return CliprdrError::common_error("failed to write objects");
  }
  return std::nullopt;
}

std::vector<Offer> PasteboardContext::make_offers(int32_t format_id, int32_t conn_id) {
  // Both targets name the same placeholder, made when a client first converts either.
  struct Shared {
    std::mutex mu;
    std::optional<fs::path> path;
    bool tried = false;
  };
  // Shared by both closures, so it lives as long as either offer is kept.
  auto shared = std::make_shared<Shared>();
  auto placeholder = [this, shared, format_id, conn_id]() -> std::optional<fs::path> {
    std::lock_guard lock(shared->mu);
    if (!shared->tried) {
      // Set before the attempt, so a failure is remembered as well: the second target gets the
      // same empty result and no second file is tried.
      shared->tried = true;
      shared->path = make_placeholder(format_id, conn_id);
    }
    return shared->path;
  };
  std::vector<Offer> offers;
  offers.push_back(Offer::lazy("text/uri-list", [placeholder]() -> std::optional<Bytes> {
    auto p = placeholder();
    if (!p) return std::nullopt;
    return as_bytes(file_url(*p) + "\r\n");
  }));
  offers.push_back(Offer::lazy("x-special/gnome-copied-files", [placeholder]() -> std::optional<Bytes> {
    auto p = placeholder();
    if (!p) return std::nullopt;
    return as_bytes("copy\n" + file_url(*p));
  }));
  return offers;
}

std::optional<fs::path> PasteboardContext::make_placeholder(int32_t format_id, int32_t conn_id) {
  const fs::path path = dir_ / (std::string(kPlaceholderPrefix) + new_uuid());
  // O_EXCL together with O_CREAT fails if anything already has this name, even a dangling link, so
  // an existing file is never reused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    logger()->error("pasteboard item data provider, inner error: {}", std::strerror(errno));
    return std::nullopt;
  }
  ::close(fd);
  {
    std::lock_guard lock(offer_mu_);
    // A newer offer may have replaced this one in the meantime. Its state must not get this path,
    // though the file is still queued for removal below.
    if (current_.active && current_.format_id == format_id && current_.conn_id == conn_id) {
      current_.placeholder = path.string();
    }
  }
  remove_later(path.string());
  observer_.offer(PasteObserverInfo{path.string(), "", format_id, conn_id});
  return path;
}

void PasteboardContext::remove_later(std::string path) {
  {
    std::lock_guard lock(remover_mu_);
    remover_queue_.emplace_back(std::move(path), false);
  }
  remover_cv_.notify_one();
}

// Remembers at most one placeholder, and every wake-up deletes it. After (A, false) the thread
// holds A. A following (B, false) deletes A and holds B, without renewal; (A, true) or 30 s
// without an entry deletes A and renews the offer.
void PasteboardContext::run_remover() {
  std::string remembered;
  for (;;) {
    std::optional<std::pair<std::string, bool>> next;
    bool closed = false;
    {
      std::unique_lock lock(remover_mu_);
      remover_cv_.wait_for(lock, kPlaceholderLife, [&] { return remover_closed_ || !remover_queue_.empty(); });
      closed = remover_closed_;
      // One entry is taken in each pass. After closing the wait returns at once, so the queue is
      // emptied and the last placeholder deleted before the thread ends.
      if (!remover_queue_.empty()) {
        next = std::move(remover_queue_.front());
        remover_queue_.pop_front();
      }
    }
    if (!remembered.empty()) {
      std::error_code ec;
      fs::remove(remembered, ec);
      // Gone by time-out or after a paste: the next conversion needs a placeholder of its own.
      if (!closed && (!next || next->second)) renew_offer(remembered);
      remembered.clear();
    }
    if (next && !next->second) remembered = std::move(next->first);
    if (closed && !next) return;
  }
}

void PasteboardContext::renew_offer(const std::string& path) {
  int32_t format_id = 0, conn_id = 0;
  {
    std::lock_guard lock(offer_mu_);
    // A placeholder of an offer that was replaced or emptied no longer matches, so its deletion
    // leaves the present clipboard alone.
    if (!current_.active || current_.placeholder != path) return;
    current_.placeholder.clear();
    format_id = current_.format_id;
    conn_id = current_.conn_id;
  }
  if (!owner_->owns()) return;  // someone copied since: their clipboard stays
  std::string error;
  // make_offers creates new shared state, so the next conversion makes a new file instead of
  // getting the deleted path again.
  if (!owner_->offer(make_offers(format_id, conn_id), error)) logger()->debug("renewing the file offer: {}", error);
}

}  // namespace clipboard::platform::unix::x11
