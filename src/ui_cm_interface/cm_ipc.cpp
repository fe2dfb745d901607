#include "src/ui_cm_interface/cm_ipc.h"

#include "libs/zqh_common/src/async/blocking.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "proto/message.pb.h"
#include "src/ipc/server.h"
#include "src/ui_cm_interface/clients.h"
#include "src/ui_cm_interface/file_jobs.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::ui_cm_interface {
namespace {

namespace asio = boost::asio;
using ipc::Data;
using zqh_common::Task;
using namespace std::chrono_literals;

// The last click time a connection reported; read by the window before it acts on a click.
std::atomic<int64_t> CM_CLICK_TIME{0};

std::mutex file_task_hook_mutex;
std::function<void()> file_task_hook;
std::function<void()> read_step_hook;

void run_hook(const std::function<void()>& which) {
  std::function<void()> hook;
  {
    std::lock_guard lock(file_task_hook_mutex);
    hook = which;
  }
  if (hook) hook();
}
void run_file_task_hook() { run_hook(file_task_hook); }

auto logger() { return zqh_common::log::target("vantor::ui_cm_interface"); }

class CmConnectionTask;

// The tasks that serve a connection now, for `flush_outbound`.
std::mutex live_tasks_mutex;
std::vector<std::weak_ptr<CmConnectionTask>> live_tasks;

Data data_of(auto value) {
  Data d;
  d.value = std::move(value);
  return d;
}
// Copied as whole ranges of one type (a block is 128 KiB).
ipc::Bytes bytes_of(const std::string& s) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(s.data());
  return ipc::Bytes(begin, begin + s.size());
}
std::string string_of(const ipc::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

std::string encoded_directory_of(const ipc::FileEntries& files) {
  zqh::FileDirectory dir;
  for (const auto& [name, size] : files) {
    auto* entry = dir.add_entries();
    entry->set_name(name);
    entry->set_size(size);
  }
  return dir.SerializeAsString();
}

// The request the file jobs take; nothing for one they have no use for.
std::optional<server::FsRequest> fs_request_of(ipc::FS fs) {
  using namespace server;
  return std::visit(
      [](auto& r) -> std::optional<FsRequest> {
        using T = std::decay_t<decltype(r)>;
        using F = ipc::FS;
        if constexpr (std::is_same_v<T, F::ReadEmptyDirs>) return FsReadEmptyDirs{r.dir, r.include_hidden};
        else if constexpr (std::is_same_v<T, F::ReadDir>) return FsReadDir{r.dir, r.include_hidden};
        else if constexpr (std::is_same_v<T, F::RemoveDir>) return FsRemoveDir{r.id, r.path, r.recursive};
        else if constexpr (std::is_same_v<T, F::RemoveFile>) return FsRemoveFile{r.id, r.path, r.file_num};
        else if constexpr (std::is_same_v<T, F::CreateDir>) return FsCreateDir{r.id, r.path};
        else if constexpr (std::is_same_v<T, F::NewWrite>)
          return FsNewWrite{r.id, r.path, r.file_num, encoded_directory_of(r.files), r.overwrite_detection,
                            r.total_size, r.conn_id};
        else if constexpr (std::is_same_v<T, F::CancelWrite>) return FsCancelWrite{r.id};
        else if constexpr (std::is_same_v<T, F::WriteBlock>)
          return FsWriteBlock{r.id, r.file_num, string_of(r.data.bytes), r.compressed};
        else if constexpr (std::is_same_v<T, F::WriteDone>) return FsWriteDone{r.id, r.file_num};
        else if constexpr (std::is_same_v<T, F::WriteError>) return FsWriteError{r.id, r.file_num, r.err};
        else if constexpr (std::is_same_v<T, F::CheckDigest>)
          return FsCheckDigest{r.id, r.file_num, r.file_size, r.last_modified, r.is_upload, r.is_resume};
        else if constexpr (std::is_same_v<T, F::SendConfirm>) return FsSendConfirm{string_of(r.value)};
        else if constexpr (std::is_same_v<T, F::Rename>) return FsRename{r.id, r.path, r.new_name};
        else if constexpr (std::is_same_v<T, F::ReadFile>)
          return FsReadFile{r.id, r.path, r.file_num, r.include_hidden, r.overwrite_detection, r.conn_id};
        else if constexpr (std::is_same_v<T, F::CancelRead>) return FsCancelRead{r.id};
        else if constexpr (std::is_same_v<T, F::SendConfirmForRead>)
          return FsSendConfirmForRead{r.id, r.file_num, r.skip, r.offset_blk};
        else if constexpr (std::is_same_v<T, F::ReadAllFiles>)
          return FsReadAllFiles{r.id, r.path, r.include_hidden, r.conn_id};
        else return std::nullopt;
      },
      fs.value);
}

ipc::BytesResult bytes_result_of(const server::DirectoryResult& r) {
  if (auto* dir = std::get_if<server::EncodedDirectory>(&r)) return bytes_of(dir->bytes);
  return ipc::ResultError{std::get<std::string>(r)};
}

// The message for an answer of the file jobs or an operation of the window.
Data data_of_answer(server::FromCm answer) {
  using namespace server;
  return std::visit(
      [](auto& m) -> Data {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, CmAuthorize>) return data_of(Data::Authorize{});
        else if constexpr (std::is_same_v<T, CmClose>) return data_of(Data::Close{});
        else if constexpr (std::is_same_v<T, CmChatMessage>) return data_of(Data::ChatMessage{m.text});
        else if constexpr (std::is_same_v<T, CmSwitchPermission>) return data_of(Data::SwitchPermission{m.name, m.enabled});
        else if constexpr (std::is_same_v<T, CmError>) return data_of(Data::CmErr{m.text});
        else if constexpr (std::is_same_v<T, CmRawMessage>) return data_of(Data::RawMessage{bytes_of(m.bytes)});
        else if constexpr (std::is_same_v<T, CmSwitchSidesBack>) return data_of(Data::SwitchSidesBack{});
        else if constexpr (std::is_same_v<T, CmVoiceCallResponse>) return data_of(Data::VoiceCallResponse{m.accepted});
        else if constexpr (std::is_same_v<T, CmCloseVoiceCall>) return data_of(Data::CloseVoiceCall{m.reason});
        else if constexpr (std::is_same_v<T, CmReadJobInitResult>)
          return data_of(Data::ReadJobInitResult{m.id, m.file_num, m.include_hidden, m.conn_id, bytes_result_of(m.result)});
        else if constexpr (std::is_same_v<T, CmFileBlock>)
          return data_of(Data::FileBlockFromCM{m.id, m.file_num, ipc::RawBlock{bytes_of(m.data)}, m.compressed, m.conn_id});
        else if constexpr (std::is_same_v<T, CmFileReadDone>) return data_of(Data::FileReadDone{m.id, m.file_num, m.conn_id});
        else if constexpr (std::is_same_v<T, CmFileReadError>)
          return data_of(Data::FileReadError{m.id, m.file_num, m.err, m.conn_id});
        else if constexpr (std::is_same_v<T, CmFileDigest>)
          return data_of(Data::FileDigestFromCM{m.id, m.file_num, m.last_modified, m.file_size, m.is_resume, m.conn_id});
        else
          return data_of(Data::AllFilesResult{m.id, m.conn_id, m.path, bytes_result_of(m.result)});
      },
      answer);
}

constexpr auto kIdleReadTick = 30s;
constexpr auto kReadTick = 5ms;

// One IPC connection of the server process.
class CmConnectionTask : public std::enable_shared_from_this<CmConnectionTask> {
 public:
  explicit CmConnectionTask(std::shared_ptr<ipc::IpcConnection> conn)
      : conn_(std::move(conn)),
        wake_writer_(conn_->get_executor()),
        file_work_done_(conn_->get_executor()),
        read_timer_(conn_->get_executor()) {
    auto [tx, rx] = server::make_channel<Data>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
    // Other threads queue; the writer wakes on this runtime.
    auto executor = conn_->get_executor();
    std::weak_ptr<bool> alive = alive_;
    rx_->set_on_send([this, executor, alive] {
      asio::post(executor, [this, alive] {
        if (alive.lock()) wake_writer_.notify_one();
      });
    });
  }
  ~CmConnectionTask() { rx_->set_on_send(nullptr); }

  // Everything queued so far has been written, or nothing more will be. On the task's runtime.
  bool drained() { return ended_ || (!writing_ && rx_->empty()); }
  zqh_common::Executor executor() { return conn_->get_executor(); }

  Task<void> serve() {
    logger()->debug("ipc task begin");
    auto self = shared_from_this();
    {
      std::lock_guard lock(live_tasks_mutex);
      std::erase_if(live_tasks, [](const auto& task) { return task.expired(); });
      live_tasks.push_back(self);
    }
    asio::co_spawn(conn_->get_executor(), write_loop(self), asio::detached);
    asio::co_spawn(conn_->get_executor(), read_job_loop(self), asio::detached);
    try {
      co_await read_loop();
    } catch (const boost::system::system_error& e) {
      // A failed write closes the connection under the pending read, which ends this way.
      if (e.code() != asio::error::operation_aborted) throw;
    }
    finish();
    // The other loops see the end and return; wait for nothing more.
    if (conn_id_ > 0) end_connection(conn_id_, close_, &*tx_);
    logger()->debug("ipc task end");
  }

 private:
  void finish() {
    if (ended_) return;
    ended_ = true;
    conn_->close();
    wake_writer_.notify_one();
    read_timer_.cancel();
  }

  void queue(server::FromCm answer) { tx_->send(data_of_answer(std::move(answer))); }

  CmFileJobs& jobs() {
    if (!jobs_) {
      std::weak_ptr<CmConnectionTask> weak = weak_from_this();
      jobs_.emplace(
          conn_id_, [this](server::FromCm answer) { queue(std::move(answer)); },
          // Called on the blocking pool: the event is pushed from this task's runtime.
          [weak, executor = conn_->get_executor()](std::string log) {
            asio::post(executor, [weak, log = std::move(log)] {
              if (auto self = weak.lock(); self && !self->ended_) cm_event("cm_file_transfer_log", {{"transfer", log}});
            });
          },
          conn_->frame_limit());
    }
    return *jobs_;
  }

  Task<void> read_loop() {
    while (!ended_) {
      auto next = co_await conn_->next();
      if (!next) {
        logger()->info("cm ipc connection closed: {}", next.error().message);
        co_return;
      }
      if (!*next) continue;  // not a message
      if (!co_await handle(std::move(**next))) co_return;
    }
  }

  // False when the connection ends.
  Task<bool> handle(Data data) {
    if (auto* login = std::get_if<Data::Login>(&data.value)) {
      logger()->debug("conn_id: {}", login->id);
      Client c;
      c.id = login->id;
      c.authorized = login->authorized;
      c.is_file_transfer = login->is_file_transfer;
      c.is_view_camera = login->is_view_camera;
      c.is_terminal = login->is_terminal;
      c.port_forward = login->port_forward;
      c.name = login->name;
      c.avatar = login->avatar;
      c.peer_id = login->peer_id;
      c.keyboard = login->keyboard;
      c.clipboard = login->clipboard;
      c.audio = login->audio;
      c.file = login->file;
      c.restart = login->restart;
      c.recording = login->recording;
      c.block_input = login->block_input;
      c.privacy_mode = login->privacy_mode;
      c.from_switch = login->from_switch;
      c.sender = *tx_;
      conn_id_ = login->id;
      add_connection(std::move(c));
      restart_run();
    } else if (auto* chat = std::get_if<Data::ChatMessage>(&data.value)) {
      cm_new_message(conn_id_, chat->text);
    } else if (auto* sw = std::get_if<Data::SwitchPermission>(&data.value)) {
      if (sw->name == "privacy_mode") {
        if (auto changed = set_client_privacy_mode(conn_id_, sw->enabled)) cm_add_connection(*changed);
      }
    } else if (auto* click = std::get_if<Data::ClickTime>(&data.value)) {
      CM_CLICK_TIME.store(click->value, std::memory_order_release);
    } else if (std::holds_alternative<Data::Close>(data.value)) {
      logger()->info("cm ipc connection closed from connection request");
      co_return false;
    } else if (std::holds_alternative<Data::Disconnected>(data.value)) {
      close_ = false;
      logger()->info("cm ipc connection disconnect");
      co_return false;
    } else if (auto* fs = std::get_if<Data::FS>(&data.value)) {
      co_await handle_fs(std::move(fs->value));
    } else if (auto* theme = std::get_if<Data::Theme>(&data.value)) {
      cm_event("theme", {{"dark", theme->value}});
    } else if (auto* lang = std::get_if<Data::Language>(&data.value)) {
      zqh_common::config::LocalConfig::set_option("lang", lang->value);
      cm_event("language", nlohmann::json::object());
    } else if (auto* portable = std::get_if<Data::DataPortableService>(&data.value)) {
      if (auto* show = std::get_if<ipc::DataPortableService::CmShowElevation>(&portable->value.value)) {
        show_elevation(show->value);
      }
    } else if (std::holds_alternative<Data::VoiceCallIncoming>(data.value)) {
      set_voice_call_state(conn_id_, VoiceCallEvent::Incoming);
    } else if (std::holds_alternative<Data::StartVoiceCall>(data.value)) {
      set_voice_call_state(conn_id_, VoiceCallEvent::Started);
    } else if (std::holds_alternative<Data::CloseVoiceCall>(data.value)) {
      set_voice_call_state(conn_id_, VoiceCallEvent::Closed);
    } else if (auto* log = std::get_if<Data::FileTransferLog>(&data.value)) {
      cm_event("cm_file_transfer_log", {{std::get<0>(log->value), std::get<1>(log->value)}});
    }
    co_return true;
  }

  // The loop starts again (a login, an accepted login) with a fresh run of uploads. While a
  // request or a read step is on the blocking pool the jobs are its own: the restart waits for it.
  void restart_run() {
    if (!jobs_) return;
    if (serving_) {
      restart_pending_ = true;
      return;
    }
    jobs_->new_run(conn_id_);
  }

  Task<void> handle_fs(ipc::FS fs) {
    std::optional<server::FsRequest> request;
    bool dropped = false;
    if (auto* block = std::get_if<ipc::FS::WriteBlock>(&fs.value)) {
      // The block's bytes come in the next frame; without them the request is dropped.
      auto raw = co_await conn_->next_raw();
      if (raw) {
        block->data.bytes.assign(raw->begin(), raw->end());
      } else {
        dropped = true;
      }
    }
    if (!dropped) request = fs_request_of(std::move(fs));
    CmFileJobs& file_jobs = jobs();
    // The file system work runs on the blocking pool, so other connections go on meanwhile;
    // requests and read steps take turns, as the job lists belong to this task alone. A request
    // the jobs have no use for still reads them for the log below: it waits its turn too.
    while (serving_) co_await file_work_done_.wait();
    if (request) {
      const server::FsRequest& r = *request;
      auto work = [&file_jobs, &r] {
        run_file_task_hook();
        file_jobs.serve(r);
      };
      std::optional<std::string> failure;
      serving_ = true;
      try {
        co_await zqh_common::run_blocking(std::move(work));
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown error";
      }
      end_file_work();
      if (failure) file_jobs.serve_failed(r, *failure);
    }
    if (file_jobs.has_read_jobs()) read_timer_.cancel();  // step at the fast pace now
    cm_event("cm_file_transfer_log", {{"transfer", file_jobs.write_jobs_json()}});
  }

  void end_file_work() {
    serving_ = false;
    file_work_done_.notify_one();
    if (std::exchange(restart_pending_, false)) jobs_->new_run(conn_id_);
  }

  // Opening or reading a file can block for good (a pipe, a stalled network mount): the step
  // runs on the blocking pool, as the requests do.
  Task<void> step_read_jobs() {
    CmFileJobs& file_jobs = *jobs_;
    auto work = [&file_jobs] {
      file_jobs.step_read_jobs();
      run_hook(read_step_hook);
    };
    std::exception_ptr failure;
    serving_ = true;
    try {
      co_await zqh_common::run_blocking(std::move(work));
    } catch (...) {
      failure = std::current_exception();
    }
    end_file_work();
    if (failure) std::rethrow_exception(failure);
  }

  static Task<void> write_loop(std::shared_ptr<CmConnectionTask> self) {
    while (!self->ended_) {
      auto item = self->rx_->try_recv();
      if (!item) {
        co_await self->wake_writer_.wait();
        continue;
      }
      const bool authorize = std::holds_alternative<Data::Authorize>(item->value);
      self->writing_ = true;
      zqh_common::Result<void> sent;
      if (auto* block = std::get_if<Data::FileBlockFromCM>(&item->value)) {
        ipc::Bytes bytes = std::move(block->block.bytes);
        block->block.bytes.clear();
        sent = co_await self->conn_->send(*item);
        if (!sent) {
          logger()->error("error sending FileBlockFromCM metadata: {}", sent.error().message);
        } else {
          sent = co_await self->conn_->send_raw(std::move(bytes));
          if (!sent) logger()->error("error sending FileBlockFromCM data: {}", sent.error().message);
        }
      } else if (sent = co_await self->conn_->send(*item); !sent) {
        logger()->error("error encountered in IPC task, quitting: {}", sent.error().message);
      }
      self->writing_ = false;
      if (!sent) {
        self->finish();
        co_return;
      }
      if (authorize) {
        logger()->debug("connection {} authorized", self->conn_id_);
        self->restart_run();
      }
    }
  }

  static Task<void> read_job_loop(std::shared_ptr<CmConnectionTask> self) {
    while (!self->ended_) {
      // A request on the blocking pool owns the job lists: the idle pace holds until it is back,
      // and `handle_fs` wakes the loop then if read jobs are waiting.
      const bool busy = !self->serving_ && self->jobs_ && self->jobs_->has_read_jobs();
      self->read_timer_.expires_after(busy ? kReadTick : kIdleReadTick);
      auto [ec] = co_await self->read_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (self->ended_) co_return;
      if (ec && !busy) continue;  // woken: read jobs were added
      if (!self->serving_ && self->jobs_ && self->jobs_->has_read_jobs()) {
        co_await self->step_read_jobs();
        if (self->ended_) co_return;
        cm_event("cm_file_transfer_log", {{"transfer", self->jobs_->read_jobs_json()}});
      }
    }
  }

  std::shared_ptr<ipc::IpcConnection> conn_;
  std::optional<server::ChannelSender<Data>> tx_;
  std::optional<server::ChannelReceiver<Data>> rx_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  zqh_common::Notify wake_writer_;
  zqh_common::Notify file_work_done_;  // a request or a read step left the blocking pool
  asio::steady_timer read_timer_;
  std::optional<CmFileJobs> jobs_;
  int32_t conn_id_ = 0;
  bool close_ = true;
  bool ended_ = false;
  bool writing_ = false;          // the writer has taken an item and not yet written all of it
  bool serving_ = false;          // a file request or a read step is on the blocking pool
  bool restart_pending_ = false;  // the loop restarted while it was there
};

}  // namespace

int64_t cm_click_time() { return CM_CLICK_TIME.load(); }

void set_file_task_hook(std::function<void()> hook) {
  std::lock_guard lock(file_task_hook_mutex);
  file_task_hook = std::move(hook);
}

void set_read_step_hook(std::function<void()> hook) {
  std::lock_guard lock(file_task_hook_mutex);
  read_step_hook = std::move(hook);
}

bool flush_outbound(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::shared_ptr<CmConnectionTask>> tasks;
    {
      std::lock_guard lock(live_tasks_mutex);
      for (const auto& weak : live_tasks) {
        if (auto task = weak.lock()) tasks.push_back(std::move(task));
      }
    }
    bool drained = true;
    for (const auto& task : tasks) {
      // The task's state belongs to its runtime thread: ask there.
      auto answer = asio::post(task->executor(), asio::use_future([task] { return task->drained(); }));
      if (answer.wait_until(deadline) != std::future_status::ready) return false;
      drained = drained && answer.get();
    }
    if (drained) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

Task<void> serve_cm_connection(std::shared_ptr<ipc::IpcConnection> conn) {
  auto task = std::make_shared<CmConnectionTask>(std::move(conn));
  co_await task->serve();
}

Task<void> start_ipc() {
  auto listener = co_await ipc::bind_listener("_cm");
  if (!listener) {
    logger()->error("Failed to start cm ipc server: {}", listener.error().message);
    quit_cm();
    co_return;
  }
  for (;;) {
    auto [ec, socket] = co_await (*listener)->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!(*listener)->is_open()) break;
      logger()->error("Couldn't get cm client: {}", ec.message());
      // Out of descriptors, say: a pause keeps the loop from spinning while it lasts.
      co_await zqh_common::sleep_ms(100);
      continue;
    }
    logger()->debug("Got new connection");
    auto conn = std::make_shared<ipc::IpcConnection>(std::move(socket), ipc::frame_limit_of("_cm"));
    asio::co_spawn(co_await asio::this_coro::executor, serve_cm_connection(std::move(conn)), asio::detached);
  }
  quit_cm();
}

void run_cm() {
  asio::io_context io(1);
  set_quit_hook([&io] { io.stop(); });
  asio::co_spawn(io, start_ipc(), asio::detached);
  io.run();
  set_quit_hook(nullptr);
}

}  // namespace vantor::ui_cm_interface
