#pragma once

// Log targets and the per-process file logger.
//
// Every module logs under a target name ("zqh_common::config", ...). A target is an spdlog
// logger whose level comes from the process's filter (longest matching target prefix wins);
// all targets share one set of outputs, so a file writer or a test capture added once sees
// every line.

#include "libs/zqh_common/src/call_site.h"
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace zqh_common::log {

// The logger of a target, created on first use.
std::shared_ptr<spdlog::logger> target(const std::string& name);

// Outputs shared by every target (tests add a capture sink here).
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// A parsed filter: "level,prefix=level,.../regex".
struct Filter {
  spdlog::level::level_enum default_level = spdlog::level::debug;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
  std::optional<std::regex> message_regex;
  std::string regex_text;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

// The filter used when the environment gives none (or a bad one).
extern const char* const kDefaultFilter;
// Environment variable that replaces the default filter.
extern const char* const kFilterEnv;

// Nothing when any part of the text is invalid.
std::optional<Filter> parse_filter(std::string_view text);

// Installs the filter for every existing and future target.
void set_filter(Filter filter);

// Starts the process's file logger once: the log folder (joined with `role` when not empty),
// the filter from the environment, rotation by size and day. Returns the logger on the call
// that started it and nothing on every later call.
std::shared_ptr<spdlog::logger> init_log_once(const std::string& role);

// An error that the caller passes over, at debug level under `target`: its text, ", ", then
// the target, the source file, the line and the column of the call, joined by ":".
void log_dropped(const std::string& target, std::string_view error, CallSite where = CallSite::here());

// The formatter of every output: "[%Y-%m-%d %H:%M:%S%.6f %:z] LEVEL [file:line] message".
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace zqh_common::log

#define ZLOG_AT(target_name, lvl, ...)                                                   \
  ::zqh_common::log::target(target_name)                                                 \
      ->log(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, lvl, __VA_ARGS__)
#define ZLOG_ERROR(t, ...) ZLOG_AT(t, ::spdlog::level::err, __VA_ARGS__)
#define ZLOG_WARN(t, ...) ZLOG_AT(t, ::spdlog::level::warn, __VA_ARGS__)
#define ZLOG_INFO(t, ...) ZLOG_AT(t, ::spdlog::level::info, __VA_ARGS__)
#define ZLOG_DEBUG(t, ...) ZLOG_AT(t, ::spdlog::level::debug, __VA_ARGS__)
#define ZLOG_TRACE(t, ...) ZLOG_AT(t, ::spdlog::level::trace, __VA_ARGS__)
