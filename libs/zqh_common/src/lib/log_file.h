#pragma once

// The log file writer: "<stem>_rCURRENT.log" in the log folder, rotated when more than
// `max_bytes` have been written or the local day changes. A rotated file takes the start
// time of its content in place of "CURRENT" ("<stem>_r%Y-%m-%d_%H-%M-%S.log", with
// ".restart-NNNN" after the time when that name is taken); the newest `keep` stay.

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace zqh_common::log {

class RotatingFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr size_t kMaxBytes = 16 * 1024 * 1024;
  static constexpr size_t kKeep = 90;

  // Throws spdlog::spdlog_ex when the folder or the file cannot be opened.
  RotatingFileSink(std::filesystem::path dir, std::string stem, size_t max_bytes = kMaxBytes,
                   size_t keep = kKeep, Clock clock = std::chrono::system_clock::now);
  ~RotatingFileSink() override;

  std::filesystem::path current_path() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  // Opens the current file, making the folder again when it is gone; false when it cannot.
  bool open_current();
  void rotate();
  void remove_old();
  std::string rotated_name(std::chrono::system_clock::time_point start) const;

  std::filesystem::path dir_;
  std::string stem_;
  size_t max_bytes_;
  size_t keep_;
  Clock clock_;
  std::FILE* file_ = nullptr;
  size_t written_ = 0;
  std::chrono::system_clock::time_point started_;
};

}  // namespace zqh_common::log
