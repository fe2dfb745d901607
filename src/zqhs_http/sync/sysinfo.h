#pragma once

// The description of this device that the API server files it under: processors, memory,
// operating system, host and console user, then (for an upload) the device identity and the
// preset values. Facts come from procfs and os-release and are read anew on every tick.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vantor::zqhs_http {

struct SystemFacts {
  std::string cpu_brand;  // the first processor's, as reported
  double cpu_mhz = 0;
  unsigned logical_cpus = 1, physical_cpus = 1;
  uint64_t memory_bytes = 0;
  std::string os_version;  // PRETTY_NAME of os-release
  std::string hostname, console_user;
};

SystemFacts read_system_facts();

// "cpu", "memory", "os", "hostname" and, when there is one, the console "username".
nlohmann::json sysinfo_base_record(const SystemFacts& facts);

// Version, id, uuid and the presets, as added just before an upload.
void add_sysinfo_upload_fields(nlohmann::json& record, const std::string& id);

// The upload URL of a heartbeat URL: every "heartbeat" becomes "sysinfo".
std::string sysinfo_url(std::string heartbeat_url);

}  // namespace vantor::zqhs_http
