#include "src/ui_cm_interface/file_limit.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/builtin_config.h"

#include <boost/algorithm/string/trim.hpp>
#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace vantor::ui_cm_interface {

uint64_t file_transfer_max_files_of(std::string_view setting) {
  const auto text = boost::algorithm::trim_copy(std::string(setting));
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::numeric_limits<uint64_t>::max();
  return value == 0 ? 10'000 : value;
}

std::optional<std::string> check_file_transfer_max_files(uint64_t count, uint64_t limit) {
  if (count <= limit) return std::nullopt;
  auto text = fmt::format(
      "file transfer rejected: too many files ({} files exceeds limit of {}). Adjust '{}' option to increase limit.", count,
      limit, "file-transfer-max-files");
  static const auto logger = zqh_common::log::target("vantor::ui_cm_interface");
  logger->warn("{}", text);
  return text;
}

std::optional<std::string> check_file_transfer_max_files(uint64_t count) {
  static const uint64_t limit = file_transfer_max_files_of(common::builtin_option_value("file-transfer-max-files"));
  return check_file_transfer_max_files(count, limit);
}

}  // namespace vantor::ui_cm_interface
