#include "src/client/clipboard_sync.h"

#include <algorithm>
#include <cstdlib>

#include "libs/clipboard/src/channels.h"
#include "libs/clipboard/src/platform/unix/x11/file_offer.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/payloads.h"
#include "src/clipboard_file/clipboard_file.h"

namespace vantor::client {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::client"));
  return *logger;
}

constexpr std::chrono::milliseconds kNoticeWait{333};
constexpr std::chrono::milliseconds kStartWait{333};
constexpr const char* kSubscriber = "client-clipboard";

}  // namespace

bool is_text_clipboard_required(const Session& session) {
  if (!session.keyboard_permission.load() || !session.clipboard_permission.load()) return false;
  return session.read([](const SessionLoginState& s) { return !s.profile.disable_clipboard && !s.profile.view_only; });
}

bool is_file_clipboard_required(const Session& session) {
  if (!session.keyboard_permission.load() || !session.file_permission.load()) return false;
  return session.read([](const SessionLoginState& s) {
    return s.conn_type == zqh::DEFAULT_CONN && s.profile.enable_file_copy_paste && !s.profile.view_only;
  });
}

bool peer_takes_file_clipboard(const Session& session) {
  const std::string version =
      session.read([](const SessionLoginState& s) { return s.peer_info ? s.peer_info->version() : std::string(); });
  return zqh_common::get_version_number(version) >= zqh_common::get_version_number("1.3.8");
}

bool keeps_clipboard_loop(Session& session) {
  return session.read([](const SessionLoginState& s) { return s.conn_type == zqh::DEFAULT_CONN; }) &&
         session.sink().view_count() > 0 && session.connection_state() == ConnectionState::Connected;
}

InitialSync decide_initial_sync(bool pending, bool required, uint64_t count_before, uint64_t count_now) {
  if (!pending || !required) return InitialSync::Drop;
  return count_now == count_before ? InitialSync::Send : InitialSync::ReadAgain;
}

std::optional<zqh::Message> clipboard_for_session(const zqh::Message& msg, const Session& session) {
  if (!msg.has_multi_clipboards()) return msg;
  const auto [version, platform] = session.read([](const SessionLoginState& s) {
    return s.peer_info ? std::make_pair(s.peer_info->version(), s.peer_info->platform())
                       : std::make_pair(std::string(), std::string());
  });
  return zqh_common::clipboard_message_for_peer(msg.multi_clipboards(), version, platform);
}

ClientClipboard& ClientClipboard::process() {
  static auto* clip = [] {
    auto* made = new ClientClipboard(clipboard::ClipboardHub::process());
    // Registered after the hub's own exit step, so it runs before it.
    std::atexit([] { process().stop(); });
    return made;
  }();
  return *clip;
}

void ClientClipboard::stop() {
  hub_.listener().unsubscribe(kSubscriber);
  std::thread loop;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    loop = std::move(loop_);
  }
  if (loop.joinable()) loop.join();
}

void ClientClipboard::add_session(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
  sessions_.push_back(session);
}

void ClientClipboard::remove_session(const Session* session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const std::weak_ptr<Session>& w) {
    auto s = w.lock();
    return !s || s.get() == session;
  });
}

bool ClientClipboard::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool ClientClipboard::any_session_requires(bool (*required)(const Session&)) const {
  for (const auto& w : sessions_) {
    auto s = w.lock();
    if (!s || s->connection_state() != ConnectionState::Connected) continue;
    if (s->read([](const SessionLoginState& st) { return st.conn_type == zqh::DEFAULT_CONN; }) && required(*s)) {
      return true;
    }
  }
  return false;
}

void ClientClipboard::update_text_clipboard_required() {
  std::lock_guard lock(mutex_);
  text_required_ = any_session_requires(is_text_clipboard_required);
}

void ClientClipboard::update_file_clipboard_required() {
  std::lock_guard lock(mutex_);
  file_required_ = any_session_requires(is_file_clipboard_required);
}

bool ClientClipboard::text_clipboard_required() const {
  std::lock_guard lock(mutex_);
  return text_required_;
}

bool ClientClipboard::file_clipboard_required() const {
  std::lock_guard lock(mutex_);
  return file_required_;
}

bool ClientClipboard::start(std::shared_ptr<zqh_common::Notify> started) {
  // Our placeholders are known as ours, and taking them off the clipboard drops the offer.
  static std::once_flag file_clipboard_hooks;
  std::call_once(file_clipboard_hooks, [this] {
    if (auto dir = ::clipboard::platform::unix::x11::placeholder_dir()) {
      clipboard::set_placeholder_prefixes({(*dir / ::clipboard::platform::unix::x11::kPlaceholderPrefix).string()});
    }
    hub_.set_file_clipboard_emptier([](int32_t conn_id) { return vantor::clipboard_file::empty_file_clipboard(conn_id); });
  });
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    auto queue = std::make_shared<clipboard::NoticeQueue>();
    if (auto error = hub_.listener().subscribe(kSubscriber, clipboard::NoticeSender(queue))) {
      log()->error("Failed to subscribe clipboard listener: {}", *error);
      return false;
    }
    running_ = true;
    const uint64_t generation = ++generation_;
    log()->info("Start client clipboard loop");
    finished = std::move(loop_);  // an earlier loop: unsubscribed, so it is leaving
    loop_ = std::thread([this, queue, generation, started = std::move(started)]() mutable {
      run_loop(queue, generation, std::move(started));
    });
  }
  if (finished.joinable()) finished.join();
  return true;
}

void ClientClipboard::try_stop() {
  // The look and the stop are one step: a session that joins meanwhile either finds the loop
  // stopped and starts it again, or is seen here and keeps it.
  std::lock_guard lock(mutex_);
  for (const auto& w : sessions_) {
    if (auto s = w.lock(); s && keeps_clipboard_loop(*s)) return;
  }
  hub_.listener().unsubscribe(kSubscriber);
  running_ = false;
}

void ClientClipboard::send_clipboard_to_sessions(const zqh::Message& msg, const Session* except) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : sessions_) {
      if (auto s = w.lock(); s && s.get() != except) targets.push_back(std::move(s));
    }
  }
  for (const auto& s : targets) {
    if (!is_text_clipboard_required(*s)) continue;
    if (auto out = clipboard_for_session(msg, *s)) s->send_message(std::move(*out));
  }
}

void ClientClipboard::run_loop(std::shared_ptr<clipboard::NoticeQueue> queue, uint64_t generation,
                               std::shared_ptr<zqh_common::Notify> started) {
  // The starter's runtime may end before this loop does: the signal is let go once given.
  if (started) started->notify_one();
  started.reset();
  auto current = [&] {
    std::lock_guard lock(mutex_);
    return running_ && generation_ == generation;
  };
  using Change = clipboard::NoticeQueue::Change;
  clipboard::PasteboardSlot slot;
  for (;;) {
    const Change next = queue->next_change(kNoticeWait, *log());
    if (next == Change::Ended) break;
    if (next == Change::Timeout) {
      if (!current()) break;
      continue;
    }
    if (!current()) continue;
    // Files copied here are offered to the sessions that take the file clipboard; such a copy
    // is not also sent as text.
    if (auto files = hub_.get_clipboard_file_urls(slot)) {
      if (file_clipboard_required() && !clipboard::is_own_temp_file_url(*files)) offer_files(*files);
      continue;
    }
    if (!text_clipboard_required()) continue;
    if (auto msg = hub_.get_clipboard_msg(slot)) send_clipboard_to_sessions(*msg, nullptr);
  }
  log()->info("Stop client clipboard loop");
  std::lock_guard lock(mutex_);
  if (generation_ == generation) running_ = false;
}

void ClientClipboard::offer_files(const std::vector<std::string>& files) {
  std::vector<int32_t> conn_ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : sessions_) {
      auto s = w.lock();
      if (!s || !is_file_clipboard_required(*s) || !peer_takes_file_clipboard(*s)) continue;
      const std::string peer_id = s->read([](const SessionLoginState& st) { return st.peer_id; });
      if (auto id = ::clipboard::find_client_conn_id(peer_id)) conn_ids.push_back(*id);
    }
  }
  if (conn_ids.empty()) return;
  vantor::clipboard_file::offer_local_files(files, conn_ids);
}

zqh_common::Task<void> wait_for_loop_start(std::shared_ptr<zqh_common::Notify> started) {
  auto waited = co_await zqh_common::timeout(kStartWait.count(), started->wait());
  (void)waited;
}

ClipboardWriter screenshot_clipboard_writer() {
  return [](const zqh::Clipboard& entry) {
    clipboard::update_clipboard({entry}, clipboard::ClipboardSide::Controlling);
  };
}

}  // namespace vantor::client
