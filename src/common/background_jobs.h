#pragma once

// Long jobs that the UI's entry points hand to threads of their own, so that the caller
// returns at once: the common shape (a detached thread with a single-thread runtime for the
// job), the HTTP requests whose results the UI polls by URL, the list of sound inputs, and the
// request to the server process to re-test its rendezvous servers. Outcomes go to shared
// records and the log, never back through the thread.

#include "libs/zqh_common/src/async/runtime.h"

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor::common {

// Runs `job` to its end on a new detached thread with its own single-thread runtime (I/O and
// timers); a runtime that cannot be built ends only that thread ("Failed building the
// Runtime"), and so does a job that fails by throwing.
void spawn_job_thread(std::function<zqh_common::Task<void>()> job);

// The results of HTTP requests by URL: " " while the latest request for the URL runs, then its
// final text. At most `max_finished` finished results are kept, the oldest finished dropped
// first; the entry of a running request is never dropped. Any thread.
class HttpRequestResults {
 public:
  explicit HttpRequestResults(size_t max_finished = 256) : max_finished_(max_finished) {}
  // A request for `url` starts: its entry shows " ".
  void start(const std::string& url);
  // A request for `url` ended with `text`: the last one to end decides the entry.
  void finish(const std::string& url, std::string text);
  std::optional<std::string> get(const std::string& url) const;

 private:
  struct Entry {
    std::string text;
    int running = 0;
    std::optional<std::list<std::string>::iterator> finished;  // place in finish order
  };
  mutable std::mutex mutex_;
  size_t max_finished_;
  std::map<std::string, Entry> entries_;
  std::list<std::string> finish_order_;  // URLs of finished entries, oldest first
};
HttpRequestResults& http_request_results();

// Starts the request on a thread of its own; its reply (the JSON result form) or its error text
// becomes the URL's result.
void http_request(std::string url, std::string method, std::optional<std::string> body, std::string header_json);
// The URL's result; nothing when it was never requested (or its result was dropped).
std::optional<std::string> get_http_status(const std::string& url);

// The names of the sound inputs (the PulseAudio sources), in the order the sound server lists
// them; empty when it cannot be reached. Blocks on a thread of its own.
std::vector<std::string> get_sound_inputs();

// Asks the server process to re-test its rendezvous servers, on a thread of its own; when it
// cannot be asked, runs the test in this process. `fallback` replaces that local test (tests).
void start_rendezvous_test_request_thread(std::function<zqh_common::Task<void>()> fallback = {});

}  // namespace vantor::common
