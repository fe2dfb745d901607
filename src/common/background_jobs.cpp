#include "src/common/background_jobs.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/audio_device/pulse_context.h"
#include "src/common/http.h"
#include "src/common/ipc_services.h"
#include "src/common/process.h"
#include "src/common/rendezvous_servers.h"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <thread>

namespace vantor::common {

namespace {
namespace asio = boost::asio;
constexpr const char* kTarget = "vantor::ui_interface";
}  // namespace

void spawn_job_thread(std::function<zqh_common::Task<void>()> job) {
  spawn_thread([job = std::move(job)] {
    std::unique_ptr<asio::io_context> io;
    try {
      io = std::make_unique<asio::io_context>(1);
    } catch (const std::exception&) {
      ZLOG_ERROR(kTarget, "Failed building the Runtime");
      return;
    }
    std::exception_ptr failure;
    asio::co_spawn(*io, job(), [&](std::exception_ptr e) { failure = e; });
    io->run();
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        ZLOG_ERROR(kTarget, "job failed: {}", e.what());
      } catch (...) {
        ZLOG_ERROR(kTarget, "job failed");
      }
    }
  });
}

void HttpRequestResults::start(const std::string& url) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[url];
  e.text = " ";
  ++e.running;
  if (e.finished) {
    finish_order_.erase(*e.finished);
    e.finished.reset();
  }
}

void HttpRequestResults::finish(const std::string& url, std::string text) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[url];
  e.text = std::move(text);
  if (e.running > 0) --e.running;
  if (e.running > 0) return;  // a later request for the URL still runs: its entry stays
  if (e.finished) finish_order_.erase(*e.finished);
  e.finished = finish_order_.insert(finish_order_.end(), url);
  while (finish_order_.size() > max_finished_) {
    entries_.erase(finish_order_.front());
    finish_order_.pop_front();
  }
}

std::optional<std::string> HttpRequestResults::get(const std::string& url) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  return it->second.text;
}

HttpRequestResults& http_request_results() {
  static auto* r = new HttpRequestResults;
  return *r;
}

void http_request(std::string url, std::string method, std::optional<std::string> body, std::string header_json) {
  http_request_results().start(url);
  try {
    spawn_thread([url, method = std::move(method), body = std::move(body), header = std::move(header_json)]() mutable {
      auto reply = run_http_request_raw_blocking(url, method, std::move(body), header);
      std::string text;
      if (reply) {
        text = std::move(*reply);
      } else {
        ZLOG_ERROR(kTarget, "{}", reply.error().message);
        text = reply.error().message;
      }
      http_request_results().finish(url, std::move(text));
    });
  } catch (const std::exception& e) {
    // No thread for the request: it ends here with that reason, or its caller would wait for
    // an answer that never comes.
    ZLOG_ERROR(kTarget, "{}", e.what());
    http_request_results().finish(url, e.what());
  }
}

std::optional<std::string> get_http_status(const std::string& url) { return http_request_results().get(url); }

std::vector<std::string> get_sound_inputs() {
  auto names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  // The caller waits for the thread: a joined thread of its own rather than a detached one.
  std::thread enumerate([names] {
    auto connected = audio_device::PulseContext::connect("sound inputs: ");
    if (auto* error = std::get_if<std::string>(&connected)) {
      ZLOG_DEBUG(kTarget, "{}", *error);
      return;
    }
    auto& server = *std::get<std::unique_ptr<audio_device::PulseContext>>(connected);
    struct Query {
      audio_device::PulseContext* server;
      std::vector<std::string> found;
    } query{&server, {}};
    pa_threaded_mainloop_lock(server.loop);
    server.finish(pa_context_get_source_info_list(
        server.context,
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
          auto* q = static_cast<Query*>(userdata);
          // A source without a usable sample format has no input configuration.
          if (eol == 0 && info && info->name && pa_sample_spec_valid(&info->sample_spec)) q->found.emplace_back(info->name);
          if (eol != 0) audio_device::PulseContext::signal(q->server);
        },
        &query));
    pa_threaded_mainloop_unlock(server.loop);
    std::lock_guard lock(names->first);
    names->second = std::move(query.found);
  });
  enumerate.join();
  std::lock_guard lock(names->first);
  return std::move(names->second);
}

void start_rendezvous_test_request_thread(std::function<zqh_common::Task<void>()> fallback) {
  spawn_job_thread([fallback = std::move(fallback)]() -> zqh_common::Task<void> {
    auto asked = co_await ipc_services().test_rendezvous_server();
    if (asked) co_return;
    ZLOG_DEBUG(kTarget, "{}", asked.error().message);
    if (fallback) {
      spawn_job_thread(fallback);
    } else {
      spawn_job_thread([]() -> zqh_common::Task<void> { co_await test_rendezvous_servers(); });
    }
  });
}

}  // namespace vantor::common
