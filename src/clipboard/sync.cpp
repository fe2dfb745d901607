/*
 * Moves clipboard content between a local display and a session's peer. Outgoing content is read
 * under the access lock, checked for the owner marker and turned into peer entries. Incoming
 * content is queued, and a single writer thread decodes, checks and writes it, adding the marker
 * so that later unforced reads skip it. The queue state is guarded by jobs_mutex_, which is
 * released while a job runs; the writer's handle is used under write_context_ and then access_.
 */
#include "src/clipboard/sync.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/payloads.h"

namespace vantor::clipboard {

namespace {

// The pointer is allocated once and never freed, so a late log call still finds the logger while
// static objects are being destroyed.
const std::shared_ptr<spdlog::logger>& log() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::clipboard"));
  return *logger;
}

// Reads one code point per round; an empty string passes. The lead byte gives the length n, and
// each following byte adds six bits to cp. For example, C3 BC gives n = 2 and cp = (0x03 << 6) |
// 0x3C = 0xFC.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // n is 0 for a stray continuation byte or a lead byte such as 0xFF. The second test catches a
    // sequence cut off at the end, so s[i + k] stays inside the string.
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // kMin holds the smallest code point that needs n bytes, so overlong forms fail: C0 80 decodes
    // to 0, below kMin[2] = 0x80. F4 90 80 80 gives 0x110000, past the last code point, and ED A0
    // 80 gives 0xD800, a surrogate; both are refused too.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Takes 32 bare hex digits, or 36 characters with dashes at 8, 13, 18 and 23, and either of these
// after "urn:uuid:". Digits may be in either case, and version and variant bits are not looked at.
bool is_uuid(std::string_view s) {
  if (s.substr(0, 9) == "urn:uuid:") s.remove_prefix(9);
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (s.size() == 32) return std::all_of(s.begin(), s.end(), hex);
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hex(s[i])) return false;
  }
  return true;
}

// Guards the list behind prefixes(), which set_placeholder_prefixes can replace while the writer
// thread is matching against it.
std::mutex& prefixes_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& prefixes() {
  static auto* p = new std::vector<std::string>{"file:///tmp/.vantor_", "//tmp/.vantor_"};
  return *p;
}

bool is_owner_marker(const Entry& e) { return e.kind == EntryKind::Special && e.special_name == kOwnerMarkerType; }

}  // namespace

const char* side_name(ClipboardSide side) { return side == ClipboardSide::Controlled ? "host" : "client"; }
// The two values use separate bits, so the mask 3 in read_clipboard_data matches the marker of
// either side.
uint8_t owner_marker_byte(ClipboardSide side) { return side == ClipboardSide::Controlled ? 1 : 2; }

// File lists are read although they do not travel, so that get_clipboard can hold back when files
// were copied. The owner marker is read so that read_clipboard_data can recognise what a hub
// wrote.
const std::vector<Want>& sync_read_list() {
  static const std::vector<Want> list = {
      {EntryKind::Text, {}},     {EntryKind::Html, {}},     {EntryKind::Rtf, {}},
      {EntryKind::ImageRgba, {}}, {EntryKind::ImagePng, {}}, {EntryKind::ImageSvg, {}},
      {EntryKind::FileUrls, {}}, {EntryKind::Special, "XML Spreadsheet"}, {EntryKind::Special, kOwnerMarkerType},
  };
  return list;
}

// Only Occupied is retried. Another failure returns at once with occupied = false, which tells the
// callers to drop their handle. Three occupied reads cost 3 x 33 = 99 ms of sleep on top of the
// reads themselves, and read_clipboard_data holds the access lock all that time.
EntriesOrError get_clipboard_formats_with_retry(Pasteboard& pasteboard, const std::vector<Want>& wants) {
  constexpr int kRetries = 3;
  for (int attempt = 1;; ++attempt) {
    ReadOutcome got = pasteboard.read(wants);
    if (got.status == ReadStatus::Ok) return std::move(got.entries);
    if (got.status != ReadStatus::Occupied) {
      log()->error("Failed to get clipboard formats, {}", got.error);
      return ReadError{got.error, false};
    }
    log()->debug("Failed to get clipboard formats, clipboard is occupied, retrying... {}", attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    if (attempt == kRetries) {
      return ReadError{"Failed to get clipboard formats, clipboard is occupied, " + std::to_string(kRetries) +
                           " retries failed",
                       true};
    }
  }
}

std::optional<zqh::Clipboard> to_peer_entry(const Entry& e) {
  auto text = [](const Bytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
  switch (e.kind) {
    case EntryKind::Text:
      return zqh_common::make_clipboard(zqh::Text, e.text);
    case EntryKind::Html:
      return zqh_common::make_clipboard(zqh::Html, e.text);
    case EntryKind::Rtf:
      return zqh_common::make_clipboard(zqh::Rtf, e.text);
    case EntryKind::ImageSvg:
      return zqh_common::make_clipboard(zqh::ImageSvg, e.text);
    case EntryKind::ImagePng:
      return zqh_common::make_clipboard(zqh::ImagePng, text(e.data));
    case EntryKind::ImageRgba:
      return zqh_common::make_clipboard(zqh::ImageRgba, text(e.data), e.width, e.height);
    case EntryKind::Special: {
      auto c = zqh_common::make_clipboard(zqh::Special, text(e.data));
      c.set_special_name(e.special_name);
      return c;
    }
    case EntryKind::FileUrls:
      return std::nullopt;
  }
  return std::nullopt;
}

// Decodes first, then checks by format. The budget is charged before the format check, so an entry
// dropped there still uses up its share. Plain content over the budget is dropped without a
// charge: with 4 left, five bytes give nothing and leave 4.
std::optional<Entry> from_peer_entry(const zqh::Clipboard& c, size_t& budget) {
  std::string content;
  if (c.compress()) {
    // Content that does not decompress within what is left counts as empty.
    auto plain = zqh_common::decompress_frame(
        std::span(reinterpret_cast<const uint8_t*>(c.content().data()), c.content().size()), budget);
    if (plain) content.assign(plain->begin(), plain->end());
  } else {
    if (c.content().size() > budget) return std::nullopt;
    content = c.content();
  }
  // The min keeps this unsigned value from wrapping below zero.
  budget -= std::min(budget, content.size());
  switch (c.format()) {
    case zqh::Text:
    case zqh::Rtf:
    case zqh::Html: {
      if (!valid_utf8(content)) return std::nullopt;
      const EntryKind kind = c.format() == zqh::Text ? EntryKind::Text
                             : c.format() == zqh::Rtf ? EntryKind::Rtf
                                                      : EntryKind::Html;
      return Entry::of_text(kind, std::move(content));
    }
    // Both dimensions must be positive and the bytes must fill the image exactly at four per
    // pixel: 2 x 2 takes 16, so 15 are refused. Widening to size_t before multiplying avoids
    // overflowing the 32-bit dimensions.
    case zqh::ImageRgba: {
      const bool sized = c.width() > 0 && c.height() > 0 &&
                         content.size() == static_cast<size_t>(c.width()) * static_cast<size_t>(c.height()) * 4;
      if (!sized) return std::nullopt;
      return Entry::rgba(Bytes(content.begin(), content.end()), c.width(), c.height());
    }
    case zqh::ImagePng:
      return Entry::png(Bytes(content.begin(), content.end()));
    case zqh::ImageSvg:
      // Unlike text, HTML and RTF, an invalid SVG becomes an empty entry instead of being dropped,
      // so it still counts when write_entries tests for an empty list.
      return Entry::of_text(EntryKind::ImageSvg, valid_utf8(content) ? std::move(content) : std::string());
    case zqh::Special:
      // The owner marker is ours to write: a peer's would take the place of the one we add.
      if (c.special_name() == kOwnerMarkerType) return std::nullopt;
      // Nor may it take a target that other programs read as text, an image or a file list:
      // its bytes would replace what they paste, or make a paste copy or move local files.
      if (is_standard_target(c.special_name())) return std::nullopt;
      return Entry::special(c.special_name(), Bytes(content.begin(), content.end()));
    default:
      return std::nullopt;
  }
}

// A match needs a prefix at position 0 and a UUID that fills all of the rest. A list of two or
// more is refused even if each path would match.
bool is_own_temp_file_url(const std::vector<std::string>& files) {
  if (files.size() != 1) return false;
  std::lock_guard lock(prefixes_mutex());
  for (const auto& prefix : prefixes()) {
    if (files[0].rfind(prefix, 0) == 0 && is_uuid(std::string_view(files[0]).substr(prefix.size()))) return true;
  }
  return false;
}

void set_placeholder_prefixes(std::vector<std::string> list) {
  std::lock_guard lock(prefixes_mutex());
  prefixes() = std::move(list);
}

bool allow_sync_clipboard_between_sessions() {
  const std::string key = "allow-sync-clipboard-between-sessions";
  return zqh_common::config::option_value_to_bool(key, zqh_common::config::LocalConfig::get_option(key));
}

// ---------------------------------------------------------------------------------------------

ClipboardHub::ClipboardHub(std::string display, std::chrono::milliseconds read_timeout)
    : display_(std::move(display)), read_timeout_(read_timeout), listener_(display_) {
  // Started in the body, once all members exist, because writer_loop uses the mutex, the condition
  // and the flags straight away. The listener is built from display_, so display_ must stay
  // declared before it.
  writer_ = std::thread([this] { writer_loop(); });
}

ClipboardHub::~ClipboardHub() { stop_writer(); }

void ClipboardHub::stop_writer() {
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
    jobs_cv_.notify_all();
  }
  // The join happens after the lock is released, since the writer needs jobs_mutex_ to see
  // stopping_. A second call finds nothing joinable, and the id test avoids a self-join if this
  // runs on the writer thread.
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

ClipboardHub& ClipboardHub::process() {
  // Never destroyed, but its writer ends before the process's static objects (the loggers
  // among them) go: the exit handler is registered after they were made.
  static ClipboardHub* hub = [] {
    auto* made = new ClipboardHub("");
    std::atexit([] { ClipboardHub::process().stop_writer(); });
    return made;
  }();
  return *hub;
}

std::shared_ptr<Pasteboard> ClipboardHub::open(std::string& error) const {
  return open_pasteboard(display_, error, read_timeout_);
}

// Holds access_ across the retries, so a caller must not hold it already: the mutex is not
// recursive.
EntriesOrError ClipboardHub::read_clipboard_data(PasteboardSlot& slot, const std::vector<Want>& wants, bool force) {
  std::lock_guard lock(access_);
  auto got = get_clipboard_formats_with_retry(*slot, wants);
  if (auto* error = std::get_if<ReadError>(&got)) return *error;
  auto& entries = std::get<std::vector<Entry>>(got);
  if (!force) {
    for (const auto& e : entries) {
      // Bytes 1 and 2 both match, so content written for either side counts as ours. An empty
      // marker, or one with both low bits clear, does not stop the read.
      if (is_owner_marker(e) && !e.data.empty() && (e.data[0] & 3) != 0) return std::vector<Entry>{};
    }
  }
  // Runs for forced reads too, so a marker is not handed on as content.
  std::erase_if(entries, [](const Entry& e) { return is_owner_marker(e) || (e.kind == EntryKind::Text && e.text.empty()); });
  return entries;
}

std::optional<std::pair<zqh::Message, std::vector<zqh::Clipboard>>> ClipboardHub::get_clipboard(PasteboardSlot& slot,
                                                                                                 bool force) {
  if (!slot) {
    std::string error;
    slot = open(error);
    if (!slot) return std::nullopt;
  }
  auto got = read_clipboard_data(slot, sync_read_list(), force);
  if (auto* error = std::get_if<ReadError>(&got)) {
    log()->error("Failed to get clipboard content. {}", error->text);
    if (!error->occupied) slot.reset();  // a broken connection: the next read opens a new one
    return std::nullopt;
  }
  auto& entries = std::get<std::vector<Entry>>(got);
  if (entries.empty()) return std::nullopt;
  // One file list that is not empty holds back the whole message, including text or images offered
  // beside it.
  if (std::any_of(entries.begin(), entries.end(),
                  [](const Entry& e) { return e.kind == EntryKind::FileUrls && !e.files.empty(); })) {
    return std::nullopt;
  }
  std::vector<zqh::Clipboard> list;
  for (const auto& e : entries) {
    if (auto c = to_peer_entry(e)) list.push_back(std::move(*c));
  }
  if (list.empty()) return std::nullopt;
  zqh::Message msg;
  for (const auto& c : list) *msg.mutable_multi_clipboards()->add_clipboards() = c;
  return std::make_pair(std::move(msg), std::move(list));
}

std::optional<zqh::Message> ClipboardHub::get_clipboard_msg(PasteboardSlot& slot) {
  auto got = get_clipboard(slot, false);
  if (!got) return std::nullopt;
  return std::move(got->first);
}

std::optional<std::vector<std::string>> ClipboardHub::get_clipboard_file_urls(PasteboardSlot& slot) {
  if (!slot) {
    std::string error;
    slot = open(error);
    if (!slot) return std::nullopt;
  }
  // The marker is requested with the files so that a list carrying it reads as empty and is not
  // reported.
  static const std::vector<Want> wants = {{EntryKind::FileUrls, {}}, {EntryKind::Special, kOwnerMarkerType}};
  auto got = read_clipboard_data(slot, wants, false);
  if (auto* error = std::get_if<ReadError>(&got)) {
    log()->error("Failed to get clipboard file urls. {}", error->text);
    if (!error->occupied) slot.reset();
    return std::nullopt;
  }
  for (auto& e : std::get<std::vector<Entry>>(got)) {
    if (e.kind == EntryKind::FileUrls && !e.files.empty()) return std::move(e.files);
  }
  return std::nullopt;
}

std::optional<zqh::Message> ClipboardHub::get_initial_clipboard_msg(std::string_view peer_version,
                                                                    std::string_view peer_platform) {
  std::string error;
  PasteboardSlot slot = open(error);
  if (!slot) {
    log()->error("Failed to create clipboard context for initial sync: {}", error);
    return std::nullopt;
  }
  // Forced, because a new peer should also get content that an earlier session left here with its
  // marker.
  auto got = get_clipboard(slot, true);
  if (!got) return std::nullopt;
  return zqh_common::clipboard_message_for_peer(got->first.multi_clipboards(), peer_version, peer_platform);
}

void ClipboardHub::update_clipboard(std::vector<zqh::Clipboard> entries, ClipboardSide side) {
  std::lock_guard lock(jobs_mutex_);
  pending_write_ = std::make_pair(std::move(entries), side);  // a newer clipboard wins over an unwritten one
  jobs_cv_.notify_all();
}

void ClipboardHub::try_empty_clipboard_files(ClipboardSide side, int32_t conn_id) {
  std::lock_guard lock(jobs_mutex_);
  // One that has not started yet runs after this call too and does the same.
  const auto job = std::make_pair(side, conn_id);
  // Only waiting jobs are compared. The writer takes a job off the deque before running it, so a
  // request made during a run is queued again.
  if (std::find(pending_empties_.begin(), pending_empties_.end(), job) != pending_empties_.end()) return;
  pending_empties_.push_back(job);
  jobs_cv_.notify_all();
}

void ClipboardHub::set_file_clipboard_emptier(std::function<bool(int32_t)> emptier) {
  std::lock_guard lock(jobs_mutex_);
  emptier_ = std::move(emptier);
}

void ClipboardHub::wait_writer_idle() {
  std::unique_lock lock(jobs_mutex_);
  // busy_ is tested as well as the queues, since a running job has already left them.
  jobs_cv_.wait(lock, [&] { return !busy_ && !pending_write_ && pending_empties_.empty(); });
}

// Runs one job per round. A pending write goes before the emptyings, which are taken oldest first.
// The mutex is released during the job, so callers can queue more without waiting for the display.
void ClipboardHub::writer_loop() {
  std::unique_lock lock(jobs_mutex_);
  for (;;) {
    jobs_cv_.wait(lock, [&] { return stopping_ || pending_write_ || !pending_empties_.empty(); });
    if (stopping_) return;
    busy_ = true;
    if (pending_write_) {
      auto job = std::move(*pending_write_);
      pending_write_.reset();
      lock.unlock();
      write_entries(std::move(job.first), job.second);
      lock.lock();
    } else {
      auto job = pending_empties_.front();
      pending_empties_.pop_front();
      lock.unlock();
      empty_files(job.first, job.second);
      lock.lock();
    }
    busy_ = false;
    // The writer and wait_writer_idle wait on the same condition, so every waiter is woken to test
    // its own predicate.
    jobs_cv_.notify_all();
  }
}

// Call with write_context_ held; it guards write_handle_.
bool ClipboardHub::ensure_write_handle() {
  if (write_handle_) return true;
  std::string error;
  write_handle_ = open(error);
  if (!write_handle_) {
    log()->error("Failed to create clipboard context: {}", error);
    return false;
  }
  return true;
}

// Decoding comes before the clipboard locks, so a long decompression holds up no reader. The
// entries draw on one budget in list order, so early ones can leave too little for later ones.
void ClipboardHub::write_entries(std::vector<zqh::Clipboard> received, ClipboardSide side) {
  std::vector<Entry> entries;
  size_t budget = kMaxReceivedClipboard;
  for (const auto& c : received) {
    if (auto e = from_peer_entry(c, budget)) entries.push_back(std::move(*e));
  }
  // Must come before the marker is added: after that the list is not empty, and a wholly rejected
  // clipboard would replace the local one.
  if (entries.empty()) return;
  std::lock_guard context(write_context_);
  if (!ensure_write_handle()) return;
  entries.push_back(Entry::special(kOwnerMarkerType, Bytes{owner_marker_byte(side)}));
  std::optional<std::string> error;
  {
    std::lock_guard access(access_);
    error = write_handle_->write(entries);
  }
  if (error) {
    // The display may have gone and come back (a new X server): one try on a new handle.
    write_handle_.reset();
    if (!ensure_write_handle()) return;
    std::lock_guard access(access_);
    error = write_handle_->write(entries);
  }
  if (error) {
    log()->debug("Failed to set clipboard: {}", *error);
  } else {
    log()->debug("clipboard updated on {}", side_name(side));
  }
}

void ClipboardHub::empty_files(ClipboardSide side, int32_t conn_id) {
  {
    std::lock_guard context(write_context_);
    if (!write_handle_) {
      std::string error;
      write_handle_ = open(error);
      if (!write_handle_) {
        log()->error("Failed to create clipboard context: {}", error);
        log()->error("Failed to empty clipboard files: {}", error);
        return;
      }
    }
    std::lock_guard access(access_);
    // Called directly because access_ is already held here; read_clipboard_data would lock it a
    // second time.
    auto got = get_clipboard_formats_with_retry(*write_handle_, {{EntryKind::FileUrls, {}}});
    if (auto* error = std::get_if<ReadError>(&got); error && !error->occupied) {
      // The display may have gone and come back: one try on a new handle.
      write_handle_.reset();
      std::string open_error;
      write_handle_ = open(open_error);
      if (write_handle_) got = get_clipboard_formats_with_retry(*write_handle_, {{EntryKind::FileUrls, {}}});
    }
    // If reopening failed, got still holds the first error and this step is skipped.
    if (auto* entries = std::get_if<std::vector<Entry>>(&got)) {
      // The write takes the clipboard over, so the file list disappears, and the marker keeps the
      // empty text from counting as a user's copy.
      if (write_handle_ && entries->size() == 1 && is_own_temp_file_url((*entries)[0].files)) {
        (void)write_handle_->write(
            {Entry::of_text(EntryKind::Text, ""), Entry::special(kOwnerMarkerType, Bytes{owner_marker_byte(side)})});
      }
    }
  }
  // Copied under the lock but called without it: the emptier may block, and other threads must
  // still be able to queue jobs meanwhile.
  std::function<bool(int32_t)> emptier;
  {
    std::lock_guard lock(jobs_mutex_);
    emptier = emptier_;
  }
  if (emptier && !emptier(conn_id)) {
    log()->error("Failed to empty clipboard files: Failed to empty clipboard files for conn_id {}", conn_id);
  }
}

}  // namespace vantor::clipboard
