#include "src/zqhs_http/sync/sysinfo.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/common/builtin_config.h"
#include "src/common/process.h"
#include "src/platform/linux/console_owner.h"
#include "src/version.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace vantor::zqhs_http {
namespace {

namespace cfg = zqh_common::config;

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The value after "key:" of a "key : value" line, when the line has that key.
std::optional<std::string> field(const std::string& line, std::string_view key) {
  const auto colon = line.find(':');
  if (colon == std::string::npos || trim(line.substr(0, colon)) != key) return std::nullopt;
  return trim(line.substr(colon + 1));
}

std::string shortest(double value) { return fmt::format("{}", std::round(value * 100) / 100); }

std::string os_release_pretty_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
    return {};
  }
  return {};
}

}  // namespace

SystemFacts read_system_facts() {
  SystemFacts facts;
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  facts.logical_cpus = configured > 0 ? static_cast<unsigned>(configured) : 1;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, physical_id;
  std::set<std::pair<std::string, std::string>> cores;
  bool first_done = false;
  while (std::getline(cpuinfo, line)) {
    if (line.empty()) first_done = true;
    if (auto v = field(line, "physical id")) physical_id = *v;
    if (auto v = field(line, "core id")) cores.emplace(physical_id, *v);
    if (first_done) continue;
    if (auto v = field(line, "model name")) facts.cpu_brand = *v;
    if (auto v = field(line, "cpu MHz")) facts.cpu_mhz = std::atof(v->c_str());
  }
  facts.physical_cpus = cores.empty() ? facts.logical_cpus : static_cast<unsigned>(cores.size());
  std::ifstream meminfo("/proc/meminfo");
  while (std::getline(meminfo, line))
    if (auto v = field(line, "MemTotal")) facts.memory_bytes = std::strtoull(v->c_str(), nullptr, 10) * 1024;
  facts.os_version = os_release_pretty_name();
  facts.hostname = common::get_hostname();
  facts.console_user = platform::get_console_owner("-l");
  return facts;
}

nlohmann::json sysinfo_base_record(const SystemFacts& facts) {
  std::string frequency;
  if (facts.cpu_mhz > 0) {
    std::string brand = facts.cpu_brand;
    while (!brand.empty() && std::isspace(static_cast<unsigned char>(brand.back()))) brand.pop_back();
    frequency = brand + ", " + shortest(facts.cpu_mhz / 1000) + "GHz, ";
  }
  nlohmann::json record{
      {"cpu", frequency + std::to_string(facts.logical_cpus) + "/" + std::to_string(facts.physical_cpus) + " cores"},
      {"memory", shortest(static_cast<double>(facts.memory_bytes) / 1024 / 1024 / 1024) + "GB"},
      {"os", "linux / " + facts.os_version},
      {"hostname", facts.hostname}};
  if (!facts.console_user.empty()) record["username"] = facts.console_user;
  return record;
}

void add_sysinfo_upload_fields(nlohmann::json& record, const std::string& id) {
  record["version"] = version();
  record["id"] = id;
  record["uuid"] = zqh_common::password_security::base64_encode(zqh_common::get_machine_uid());
  auto option_if_set = [&](const char* key, const char* as) {
    std::string value = cfg::Config::get_option(key);
    if (!value.empty()) record[as] = std::move(value);
  };
  for (const char* key : {"preset-address-book-name", "preset-address-book-tag", "preset-address-book-alias",
                          "preset-address-book-password", "preset-address-book-note"})
    option_if_set(key, key);
  for (const char* key : {"preset-user-name", "preset-strategy-name", "preset-device-group-name"}) {
    std::string value = common::builtin_option_value(key);
    if (!value.empty()) record[key] = std::move(value);
  }
  option_if_set("preset-device-username", "username");
  option_if_set("preset-device-name", "hostname");
  option_if_set("preset-note", "preset-note");
}

std::string sysinfo_url(std::string url) {
  for (size_t at = url.find("heartbeat"); at != std::string::npos; at = url.find("heartbeat", at + 7))
    url.replace(at, 9, "sysinfo");
  return url;
}

}  // namespace vantor::zqhs_http
