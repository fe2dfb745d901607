#include "src/server/connection/cm_link.h"

#include "proto/message.pb.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/common/process.h"
#include "src/ipc/auth.h"
#include "src/ipc/connection.h"
#include "src/platform/linux/console_owner.h"
#include "src/server/channel.h"
#include "src/server/connection/connection.h"
#include "src/server/connection/log.h"
#include "src/server/input_service/input_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <charconv>
#include <deque>
#include <random>
#include <thread>

namespace vantor::server {

namespace asio = boost::asio;
using ipc::Data;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kConnectTimeoutMs = 1000;
constexpr int kRootStartAttempts = 10;
constexpr int kConnectAttempts = 20;
constexpr auto kConnectPause = 300ms;
constexpr auto kConsolePause = 1s;
// Managers that may go away in turn before one of them answers a waiting login.
constexpr int kManagersAsked = 4;

// --- the connection's items as IPC messages, and back ---

Data data_of(auto value) {
  Data d;
  d.value = std::move(value);
  return d;
}

Data fs_data(auto request) {
  ipc::FS fs;
  fs.value = std::move(request);
  return data_of(Data::FS{std::move(fs)});
}

ipc::Bytes bytes_of(const std::string& s) { return ipc::Bytes(s.begin(), s.end()); }
std::string string_of(const ipc::Bytes& b) { return std::string(b.begin(), b.end()); }

ipc::FileEntries file_entries_of(const std::string& encoded_directory) {
  ipc::FileEntries out;
  zqh::FileDirectory dir;
  if (!dir.ParseFromString(encoded_directory)) return out;
  for (const auto& e : dir.entries()) out.emplace_back(e.name(), e.size());
  return out;
}

// `conn` fills the requests that name the connection they come from.
Data to_data(const FsRequest& request, ConnId conn) {
  return std::visit(
      [conn](const auto& r) -> Data {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, FsReadDir>) return fs_data(ipc::FS::ReadDir{r.dir, r.include_hidden});
        if constexpr (std::is_same_v<T, FsReadEmptyDirs>) return fs_data(ipc::FS::ReadEmptyDirs{r.dir, r.include_hidden});
        if constexpr (std::is_same_v<T, FsReadAllFiles>)
          return fs_data(ipc::FS::ReadAllFiles{r.path, r.id, r.include_hidden, r.conn_id});
        if constexpr (std::is_same_v<T, FsReadFile>)
          return fs_data(ipc::FS::ReadFile{r.path, r.id, r.file_num, r.include_hidden, r.conn_id, r.overwrite_detection});
        if constexpr (std::is_same_v<T, FsCancelRead>) return fs_data(ipc::FS::CancelRead{r.id, conn});
        if constexpr (std::is_same_v<T, FsSendConfirmForRead>)
          return fs_data(ipc::FS::SendConfirmForRead{r.id, r.file_num, r.skip, r.offset_blk, conn});
        if constexpr (std::is_same_v<T, FsNewWrite>)
          return fs_data(ipc::FS::NewWrite{r.path, r.id, r.file_num, file_entries_of(r.files), r.overwrite_detection,
                                           r.total_size, r.conn_id});
        // The block's bytes follow as a raw frame; the message goes without them.
        if constexpr (std::is_same_v<T, FsWriteBlock>)
          return fs_data(ipc::FS::WriteBlock{r.id, r.file_num, ipc::BlockBytes{}, r.compressed});
        if constexpr (std::is_same_v<T, FsWriteDone>) return fs_data(ipc::FS::WriteDone{r.id, r.file_num});
        if constexpr (std::is_same_v<T, FsWriteError>) return fs_data(ipc::FS::WriteError{r.id, r.file_num, r.err});
        if constexpr (std::is_same_v<T, FsCheckDigest>)
          return fs_data(
              ipc::FS::CheckDigest{r.id, r.file_num, r.file_size, r.last_modified, r.is_upload, r.is_resume});
        if constexpr (std::is_same_v<T, FsSendConfirm>) return fs_data(ipc::FS::SendConfirm{bytes_of(r.message)});
        if constexpr (std::is_same_v<T, FsCancelWrite>) return fs_data(ipc::FS::CancelWrite{r.id});
        if constexpr (std::is_same_v<T, FsCreateDir>) return fs_data(ipc::FS::CreateDir{r.path, r.id});
        if constexpr (std::is_same_v<T, FsRemoveDir>) return fs_data(ipc::FS::RemoveDir{r.path, r.id, r.recursive});
        if constexpr (std::is_same_v<T, FsRemoveFile>) return fs_data(ipc::FS::RemoveFile{r.path, r.id, r.file_num});
        if constexpr (std::is_same_v<T, FsRename>) return fs_data(ipc::FS::Rename{r.id, r.path, r.new_name});
      },
      request);
}

// The message for `item`; nothing for an item no message carries.
std::optional<Data> to_data(const ToCm& item, ConnId conn) {
  return std::visit(
      [conn](const auto& n) -> std::optional<Data> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CmLogin>) {
          const auto& p = n.permissions;
          return data_of(Data::Login{n.id, n.is_file_transfer, n.is_view_camera, n.is_terminal, n.peer_id, n.name,
                                     n.avatar, n.authorized, n.port_forward, p.keyboard, p.clipboard, p.audio, p.file,
                                     p.file, p.restart, p.recording, p.block_input, p.privacy_mode, n.from_switch});
        } else if constexpr (std::is_same_v<T, CmClosed>) {
          if (n.disconnected) return data_of(Data::Disconnected{});
          return data_of(Data::Close{});
        } else if constexpr (std::is_same_v<T, CmChat>) {
          return data_of(Data::ChatMessage{n.text});
        } else if constexpr (std::is_same_v<T, CmVoiceCallClosed>) {
          return data_of(Data::CloseVoiceCall{n.reason});
        } else if constexpr (std::is_same_v<T, CmFileTransferLog>) {
          return data_of(Data::FileTransferLog{{n.action, n.log}});
        } else if constexpr (std::is_same_v<T, CmFs>) {
          return to_data(n.request, conn);
        } else {
          return std::nullopt;  // the clipboard file list has no message of its own
        }
      },
      item);
}

DirectoryResult directory_result_of(const ipc::BytesResult& r) {
  if (auto* bytes = std::get_if<ipc::Bytes>(&r)) return EncodedDirectory{string_of(*bytes)};
  return std::get<ipc::ResultError>(r).text;
}

// The item for a message of the manager; nothing for one the connection does not take.
// `FileBlockFromCM` is built by the relay, which reads its bytes.
std::optional<FromCm> from_data(Data data) {
  return std::visit(
      [](auto& m) -> std::optional<FromCm> {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Data::Authorize>) return CmAuthorize{};
        else if constexpr (std::is_same_v<T, Data::Close>) return CmClose{};
        else if constexpr (std::is_same_v<T, Data::ChatMessage>) return CmChatMessage{std::move(m.text)};
        else if constexpr (std::is_same_v<T, Data::SwitchPermission>) return CmSwitchPermission{std::move(m.name), m.enabled};
        else if constexpr (std::is_same_v<T, Data::CmErr>) return CmError{std::move(m.value)};
        else if constexpr (std::is_same_v<T, Data::RawMessage>) return CmRawMessage{string_of(m.value)};
        else if constexpr (std::is_same_v<T, Data::SwitchSidesBack>) return CmSwitchSidesBack{};
        else if constexpr (std::is_same_v<T, Data::VoiceCallResponse>) return CmVoiceCallResponse{m.value};
        else if constexpr (std::is_same_v<T, Data::CloseVoiceCall>) return CmCloseVoiceCall{std::move(m.value)};
        else if constexpr (std::is_same_v<T, Data::ReadJobInitResult>)
          return CmReadJobInitResult{m.id, m.file_num, m.include_hidden, m.conn_id, directory_result_of(m.result)};
        else if constexpr (std::is_same_v<T, Data::FileReadDone>) return CmFileReadDone{m.id, m.file_num, m.conn_id};
        else if constexpr (std::is_same_v<T, Data::FileReadError>)
          return CmFileReadError{m.id, m.file_num, std::move(m.err), m.conn_id};
        else if constexpr (std::is_same_v<T, Data::FileDigestFromCM>)
          return CmFileDigest{m.id, m.file_num, m.last_modified, m.file_size, m.is_resume, m.conn_id};
        else if constexpr (std::is_same_v<T, Data::AllFilesResult>)
          return CmAllFilesResult{m.id, m.conn_id, std::move(m.path), directory_result_of(m.result)};
        else return std::nullopt;
      },
      data.value);
}

// --- the link ---

// The runtime every link runs on: one thread for the life of the process.
asio::io_context& link_runtime() {
  struct Runtime {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  };
  // Lives for the process: the detached thread runs until exit.
  static Runtime* const runtime = [] {
    auto* made = new Runtime;
    std::thread([made] { made->io.run(); }).detach();
    return made;
  }();
  return runtime->io;
}

// The connection's end of the to-manager channel: when the connection drops it, the link
// wakes and sees the channel finished.
struct SinkEnd {
  std::optional<ChannelSender<ToCm>> tx;
  std::shared_ptr<zqh_common::Notify> wake;
  ~SinkEnd() {
    tx.reset();
    wake->notify_one();
  }
};

Error expected() { return Error::other("expected"); }

std::optional<uid_t> parse_uid(const std::string& text) {
  uid_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return uid;
}

class Link {
 public:
  Link(ConnId id, ChannelReceiver<ToCm> rx, std::shared_ptr<zqh_common::Notify> wake, FromCmSender from_cm)
      : id_(id), rx_(std::move(rx)), wake_(std::move(wake)), from_cm_(std::move(from_cm)) {}

  // A manager that goes away before the local user answered a waiting login (a window that was
  // closing as the request came) does not refuse it: the next manager is reached and shows it.
  Task<Error> run() {
    for (int asked = 1;; ++asked) {
      auto conn = co_await reach_manager();
      if (!conn) co_return conn.error();
      if (asked > 1) {
        conn_log()->info("#{} asking the connection manager again for the waiting login", id_);
        ToCm again = *waiting_login_;
        auto sent = co_await send(**conn, std::move(again));
        if (!sent) co_return sent.error();
      }
      auto error = co_await relay(std::move(*conn));
      if (!waiting_login_ || rx_.is_finished() || asked == kManagersAsked) co_return error;
      conn_log()->info("#{} connection manager went away before answering: {}", id_, error.message);
    }
  }

 private:
  Task<std::optional<ipc::IpcConnectionPtr>> connect(bool root, std::optional<uid_t> console) {
    auto path = cm_link_platform().cm_path(root ? console : std::nullopt);
    auto conn = co_await ipc::connect_to_path(std::move(path), kConnectTimeoutMs, ipc::frame_limit_of("_cm"));
    if (!conn) co_return std::nullopt;
    if (!root) co_return std::move(*conn);
    // Only the console user's own manager may see and decide this connection.
    auto peer = ipc::ipc_auth::peer_uid(**conn);
    if (!peer || *peer != *console) {
      conn_log()->warn("#{} connection manager socket of uid {} is served by uid {}: not used", id_, *console,
                       peer ? std::to_string(*peer) : std::string("unknown"));
      co_return std::nullopt;
    }
    co_return std::move(*conn);
  }

  Task<Result<std::shared_ptr<ipc::IpcConnection>>> reach_manager() {
    const auto& platform = cm_link_platform();
    // 1. Wait while the login window owns the console; without a graphical session nobody
    //    could ever answer, so the link ends at once.
    std::optional<uid_t> console;
    for (;;) {
      auto owner = platform.console_owner();
      if (owner.empty()) co_return Error::other("no graphical session to show the connection manager in");
      if (owner != "0") {
        console = parse_uid(owner);
        break;
      }
      if (rx_.is_finished()) co_return expected();
      co_await zqh_common::clock().sleep_for(kConsolePause);
    }
    const bool root = platform.runs_as_root();
    if (root && !console) co_return Error::other("the console owner is not a user id");
    // 2. A manager that answers already.
    auto conn = co_await connect(root, console);
    if (!conn) {
      // 3. Start one.
      if (auto started = co_await start_manager(root); !started) co_return started.error();
      // 4. Give it time to open its channel.
      for (int i = 0; i < kConnectAttempts && !conn; ++i) {
        co_await zqh_common::clock().sleep_for(kConnectPause);
        conn = co_await connect(root, console);
      }
      if (!conn) co_return Error::other("Failed to connect to connection manager");
    }
    co_return std::shared_ptr<ipc::IpcConnection>(std::move(*conn));
  }

  // Starts the manager; an error ends the link.
  Task<Result<void>> start_manager(bool root) {
    const auto& platform = cm_link_platform();
    const std::vector<std::string> args{"--cm"};
    if (!root) {
      conn_log()->debug("Start cm");
      auto started = child_processes().start([&] { return platform.run_me(args); });
      if (!started) co_return started.error();
      co_return Result<void>{};
    }
    // In the console user's session; failed starts are retried, the link goes on either way.
    for (int attempt = 0; attempt < kRootStartAttempts; ++attempt) {
      conn_log()->debug("Start cm");
      auto started = platform.run_as_console_user(args);
      if (!started) {
        conn_log()->error("Failed to run cm: {}", started.error().message);
        co_await zqh_common::clock().sleep_for(1s);
        continue;
      }
      if (*started) child_processes().add(std::move(**started));
      break;
    }
    co_return Result<void>{};
  }

  // What the reader took from the manager, waiting for the relay (on the link's strand).
  struct Inbox {
    std::deque<Data> messages;
    std::optional<Error> error;  // the reader has ended
  };

  // Reads the manager's messages (a block with its raw frame) into `inbox` until the connection
  // fails or is closed. Reading never races another wait, so no message can be lost to one.
  static Task<void> read_manager(std::shared_ptr<ipc::IpcConnection> conn, std::shared_ptr<Inbox> inbox,
                                 std::shared_ptr<zqh_common::Notify> wake) {
    for (;;) {
      auto next = co_await conn->next();
      if (!next) {
        inbox->error = next.error();
        break;
      }
      if (!*next) continue;  // a frame that was not a message
      if (auto* block = std::get_if<Data::FileBlockFromCM>(&(*next)->value)) {
        auto bytes = co_await conn->next_raw();
        if (!bytes) {
          inbox->error = bytes.error();
          break;
        }
        block->block.bytes.assign(bytes->begin(), bytes->end());
      }
      inbox->messages.push_back(std::move(**next));
      wake->notify_one();
    }
    wake->notify_one();
  }

  Task<Error> relay(std::shared_ptr<ipc::IpcConnection> conn) {
    auto inbox = std::make_shared<Inbox>();
    asio::co_spawn(co_await asio::this_coro::executor, read_manager(conn, inbox, wake_), asio::detached);
    auto error = co_await relay_loop(*conn, *inbox);
    conn->close();  // ends the reader
    co_return error;
  }

  Task<Error> relay_loop(ipc::IpcConnection& conn, Inbox& inbox) {
    std::minstd_rand coin(static_cast<uint32_t>(std::random_device{}()));
    for (;;) {
      // Both sides in turn; when both have something, a coin decides which goes first.
      const bool manager_first = coin() & 1;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == manager_first) {
          while (!inbox.messages.empty()) {
            Data data = std::move(inbox.messages.front());
            inbox.messages.pop_front();
            auto handled = co_await receive(conn, std::move(data));
            if (!handled) co_return handled.error();
          }
          if (inbox.error) co_return *inbox.error;
        } else {
          while (auto item = rx_.try_recv()) {
            auto sent = co_await send(conn, std::move(*item));
            if (!sent) co_return sent.error();
          }
          if (rx_.is_finished()) co_return expected();
        }
      }
      co_await wake_->wait();
    }
  }

  Task<Result<void>> send(ipc::IpcConnection& conn, ToCm item) {
    if (auto* login = std::get_if<CmLogin>(&item)) {
      if (login->authorized) waiting_login_.reset();
      else waiting_login_ = *login;
    } else if (std::holds_alternative<CmClosed>(item)) {
      waiting_login_.reset();  // the connection has ended: nothing waits any more
    }
    auto data = to_data(item, id_);
    if (!data) {
      conn_log()->debug("#{} nothing to tell the connection manager for this item", id_);
      co_return Result<void>{};
    }
    auto sent = co_await conn.send(*data);
    // A message over the channel's frame limit (a peer's chat of tens of MiB, say) is refused
    // before anything is written: the channel is intact, and ending it would leave the local
    // user without the window's view and control of this connection.
    if (!sent && sent.error().kind == zqh_common::ErrorKind::InvalidInput) {
      conn_log()->warn("#{} message to the connection manager not sent: {}", id_, sent.error().message);
      co_return Result<void>{};
    }
    if (!sent) co_return sent;
    if (auto* fs = std::get_if<CmFs>(&item)) {
      if (auto* block = std::get_if<FsWriteBlock>(&fs->request)) {
        co_return co_await conn.send_raw(zqh_common::Bytes(block->data.begin(), block->data.end()));
      }
    }
    co_return Result<void>{};
  }

  Task<Result<void>> receive(ipc::IpcConnection& conn, Data data) {
    if (std::holds_alternative<Data::ClickTime>(data.value)) {
      co_return co_await conn.send(data_of(Data::ClickTime{cm_link_platform().last_click_time()}));
    }
    if (auto* block = std::get_if<Data::FileBlockFromCM>(&data.value)) {
      from_cm_(CmFileBlock{block->id, block->file_num, string_of(block->block.bytes), block->compressed, block->conn_id});
      co_return Result<void>{};
    }
    auto item = from_data(std::move(data));
    if (!item) co_return Result<void>{};
    // The local user's decision (or the manager's refusal) answers the waiting login.
    if (std::holds_alternative<CmAuthorize>(*item) || std::holds_alternative<CmClose>(*item) ||
        std::holds_alternative<CmError>(*item)) {
      waiting_login_.reset();
    }
    from_cm_(std::move(*item));
    co_return Result<void>{};
  }

  ConnId id_;
  ChannelReceiver<ToCm> rx_;
  std::shared_ptr<zqh_common::Notify> wake_;
  FromCmSender from_cm_;
  // The last login shown to the manager that no answer has settled yet.
  std::optional<CmLogin> waiting_login_;
};

Task<void> run_link(std::shared_ptr<Link> link) {
  auto error = co_await link->run();
  conn_log()->warn("ipc to connection manager exit: {}", error.message);
}

}  // namespace

CmLinkPlatform& cm_link_platform() {
  static CmLinkPlatform platform{
      .console_owner = [] { return platform::get_console_owner("-n"); },
      .runs_as_root = [] { return common::get_os_username() == "root"; },
      .run_as_console_user = [](const std::vector<std::string>&) -> Result<std::optional<StartedChild>> {
        return Error::other("starting a program in the console user's session is not available");
      },
      .run_me = [](const std::vector<std::string>& args) -> Result<StartedChild> {
        auto pid = common::run_me(args);
        if (!pid) return pid.error();
        return StartedChild(*pid);
      },
      .cm_path = [](std::optional<uid_t> uid) {
        return uid ? zqh_common::config::ipc_path_of_uid(*uid, "_cm") : zqh_common::config::ipc_path("_cm");
      },
      .last_click_time = [] { return input_service::last_click_time().load(); },
  };
  return platform;
}

ToCmSink open_cm_link(ConnId id, FromCmSender from_cm) {
  auto& io = link_runtime();
  auto [tx, rx] = make_channel<ToCm>();
  auto wake = std::make_shared<zqh_common::Notify>(io.get_executor());
  rx.set_on_send([wake] { wake->notify_one(); });
  auto end = std::make_shared<SinkEnd>();
  end->tx.emplace(std::move(tx));
  end->wake = wake;
  auto link = std::make_shared<Link>(id, std::move(rx), std::move(wake), std::move(from_cm));
  asio::co_spawn(asio::make_strand(io), run_link(std::move(link)), asio::detached);
  return [end](ToCm item) { end->tx->send(std::move(item)); };
}

bool has_graphical_session() { return !cm_link_platform().console_owner().empty(); }

void install_cm_link() {
  connection_hooks().open_cm_link = open_cm_link;
  connection_hooks().has_graphical_session = has_graphical_session;
}

}  // namespace vantor::server
