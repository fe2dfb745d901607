/*
 * Routes log lines from named targets to one shared set of outputs. A line first meets the level
 * of its target's logger, then the message expression in the shared sink, and then goes to each
 * added output. parse_filter turns text into levels and an expression; set_filter applies them to
 * existing loggers and keeps them for those that target creates later. The registry lock guards
 * the logger map and the filter, while the shared sink has a lock of its own.
 */
#include "libs/zqh_common/src/lib/log.h"

#include <fmt/format.h>
#include <spdlog/sinks/dist_sink.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/lib/log_file.h"

namespace zqh_common::log {

const char* const kDefaultFilter =
    "debug,http_client=warn,http_client::transport=warn,tls=warn,webrtc::sctp=warn,webrtc=warn,"
    "webrtc::ice::agent=error,webrtc::peer_connection=error,wayland=warn";
const char* const kFilterEnv = "VANTOR_LOG";

namespace {

// Every output, behind the message filter of the process.
class SharedSink : public spdlog::sinks::dist_sink<std::mutex> {
 public:
  // mutex_ is the lock the base sink holds around sink_it_, so the expression never changes while
  // a line is tested against it.
  void set_regex(std::optional<std::regex> re) {
    std::lock_guard lock(mutex_);
    regex_ = std::move(re);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Searches the message text alone, not the time or target, and a hit anywhere in it will do.
    if (regex_ && !std::regex_search(msg.payload.begin(), msg.payload.end(), *regex_)) return;
    dist_sink::sink_it_(msg);
  }

 private:
  std::optional<std::regex> regex_;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<SharedSink> sink = std::make_shared<SharedSink>();
  // Read without a check, so the default text must always parse.
  Filter filter = *parse_filter(kDefaultFilter);
};

Registry& registry() {
  // Never freed, so code that logs while static objects are destroyed still finds it.
  static Registry* r = new Registry;
  return *r;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "error") return spdlog::level::err;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "info") return spdlog::level::info;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

const char* level_text(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARN";
    default: return "ERROR";
  }
}

class LineFormatter : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    auto t = msg.time;
    std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    auto micros = duration_cast<microseconds>(t.time_since_epoch()).count() % 1000000;
    // A time before 1970 leaves a negative remainder; -1 becomes 999999, which keeps the field at
    // six digits.
    if (micros < 0) micros += 1000000;
    // Seconds east of UTC: -12600 gives "-", then 12600 / 3600 = 3 and 1800 / 60 = 30, so
    // "-03:30".
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    const char* file = msg.source.filename ? msg.source.filename : "<unnamed>";
    int line = msg.source.filename ? msg.source.line : 0;
    fmt::format_to(std::back_inserter(dest),
                   "[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}{:02}:{:02}] {} [{}:{}] ",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   micros, sign, off / 3600, off % 3600 / 60, level_text(msg.level), file, line);
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

std::string executable_stem() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  // Arguments are separated by NUL, so this reads the program path alone: "/opt/app/tool" gives
  // "tool". An unreadable file leaves it empty and the fallback name is used.
  std::getline(cmdline, argv0, '\0');
  std::string stem = std::filesystem::path(argv0).stem().string();
  return stem.empty() ? "vantor" : stem;
}

}  // namespace

// Compares plain text, with no regard to "::", and on equal length the later entry wins. With the
// default filter "webrtc::sctp" matches its own entry (12 characters) and "webrtc" (6), and the
// longer one decides whatever the order.
spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  size_t best_len = 0;
  bool found = false;
  auto level = default_level;
  for (const auto& [prefix, l] : targets) {
    if (target.starts_with(prefix) && (!found || prefix.size() >= best_len)) {
      best_len = prefix.size();
      level = l;
      found = true;
    }
  }
  return level;
}

std::optional<Filter> parse_filter(std::string_view text) {
  Filter f;
  auto slash = text.find('/');
  if (slash != std::string_view::npos) {
    std::string_view re = text.substr(slash + 1);
    // The first slash ends the levels, so an expression cannot hold a slash itself.
    if (re.find('/') != std::string_view::npos) return std::nullopt;
    try {
      f.message_regex.emplace(std::string(re));
    } catch (const std::regex_error&) {
      return std::nullopt;
    }
    f.regex_text = std::string(re);
    text = text.substr(0, slash);
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = trim(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A part without "=" is a level, and the last such part wins; a bare target name fails here
      // and refuses the whole text.
      auto level = parse_level(part);
      if (!level) return std::nullopt;
      f.default_level = *level;
      continue;
    }
    if (part.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
    auto level = parse_level(trim(part.substr(eq + 1)));
    if (!level) return std::nullopt;
    f.targets.emplace_back(std::string(trim(part.substr(0, eq))), *level);
  }
  return f;
}

std::shared_ptr<spdlog::logger> target(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(name, r.sink);
  logger->set_level(r.filter.level_for(name));
  r.loggers.emplace(name, logger);
  // Registration throws when spdlog already has the name; the logger still works, since our own
  // map holds it.
  try {
    spdlog::register_logger(logger);  // so that spdlog::get finds the target too
  } catch (const spdlog::spdlog_ex&) {
  }
  return logger;
}

void add_sink(const spdlog::sink_ptr& sink) {
  // Set before the sink is added, so no line reaches it in another layout.
  sink->set_formatter(make_line_formatter());
  registry().sink->add_sink(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) { registry().sink->remove_sink(sink); }

// The filter is moved last, since the loop still reads it. The lock is held throughout, so a
// target created meanwhile waits and gets its level from the new filter.
void set_filter(Filter filter) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.sink->set_regex(filter.message_regex);
  for (auto& [name, logger] : r.loggers) logger->set_level(filter.level_for(name));
  r.filter = std::move(filter);
}

std::unique_ptr<spdlog::formatter> make_line_formatter() { return std::make_unique<LineFormatter>(); }

std::shared_ptr<spdlog::logger> init_log_once(const std::string& role) {
  static std::once_flag once;
  std::shared_ptr<spdlog::logger> handle;
  std::call_once(once, [&] {
    std::optional<Filter> filter;
    if (const char* env = std::getenv(kFilterEnv)) filter = parse_filter(env);
    if (!filter) filter = parse_filter(kDefaultFilter);
    set_filter(std::move(*filter));
    std::filesystem::path dir = config::log_dir();
    if (!role.empty()) dir /= role;
    try {
      auto file = std::make_shared<RotatingFileSink>(dir, executable_stem());
      add_sink(file);
    } catch (const spdlog::spdlog_ex&) {
      // Ends the one-time start: later calls do not try the file again, the filter stays installed
      // and the caller gets nothing.
      return;
    }
    handle = target("");
    spdlog::set_default_logger(handle);
  });
  return handle;
}

void log_dropped(const std::string& target_name, std::string_view error, CallSite where) {
  // The column goes into the text because source_loc holds only file, line and function.
  target(target_name)->log(spdlog::source_loc{where.file, static_cast<int>(where.line), ""}, spdlog::level::debug,
                           "{}, {}:{}:{}:{}", error, target_name, where.file, where.line, where.column);
}

}  // namespace zqh_common::log
