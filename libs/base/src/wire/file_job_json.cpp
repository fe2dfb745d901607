#include "libs/base/src/wire/file_job_json.h"

namespace base {

using nlohmann::json;

json to_json(const FileJobRecord& job) {
  // nlohmann::json objects are ordered maps, so keys come out in ascending byte order.
  return json{
      {"connId", job.conn_id},
      {"dataSource", job.data_source},
      {"defaultOverwriteStrategy",
       job.default_overwrite_strategy ? json(*job.default_overwrite_strategy) : json(nullptr)},
      {"enableOverwriteDetection", job.enable_overwrite_detection},
      {"fileConfirmed", job.file_confirmed},
      {"fileIsWaiting", job.file_is_waiting},
      {"fileNum", job.file_num},
      {"fileSkipped", job.file_skipped},
      {"finishedSize", job.finished_size},
      {"id", job.id},
      {"isLastJob", job.is_last_job},
      {"isRemote", job.is_remote},
      {"isResume", job.is_resume},
      {"remote", job.remote},
      {"showHidden", job.show_hidden},
      {"totalSize", job.total_size},
      {"transferred", job.transferred},
      {"type", job.printer ? "Printer" : "Generic"},
  };
}

json to_status_json(const FileJobRecord& job, bool cancel, bool done, const std::string& error) {
  json object = to_json(job);
  object["cancel"] = cancel;
  object["done"] = done;
  object["error"] = error;
  return object;
}

std::string json_string_of_remove_action(std::int32_t id, std::int64_t conn_id, const std::string& path, bool dir) {
  return json{{"id", id}, {"connId", conn_id}, {"path", path}, {"dir", dir}}.dump();
}

std::optional<FileJobRecord> file_job_from_json(const json& object) {
  try {
    FileJobRecord job;
    job.conn_id = object.at("connId").get<std::int64_t>();
    job.data_source = object.at("dataSource").get<std::string>();
    const json& strategy = object.at("defaultOverwriteStrategy");
    if (!strategy.is_null()) job.default_overwrite_strategy = strategy.get<bool>();
    job.enable_overwrite_detection = object.at("enableOverwriteDetection").get<bool>();
    job.file_confirmed = object.at("fileConfirmed").get<bool>();
    job.file_is_waiting = object.at("fileIsWaiting").get<bool>();
    job.file_num = object.at("fileNum").get<std::int32_t>();
    job.file_skipped = object.at("fileSkipped").get<bool>();
    job.finished_size = object.at("finishedSize").get<std::uint64_t>();
    job.id = object.at("id").get<std::int32_t>();
    job.is_last_job = object.at("isLastJob").get<bool>();
    job.is_remote = object.at("isRemote").get<bool>();
    job.is_resume = object.at("isResume").get<bool>();
    job.remote = object.at("remote").get<std::string>();
    job.show_hidden = object.at("showHidden").get<bool>();
    job.total_size = object.at("totalSize").get<std::uint64_t>();
    job.transferred = object.at("transferred").get<std::uint64_t>();
    const std::string type = object.at("type").get<std::string>();
    if (type != "Generic" && type != "Printer") return std::nullopt;
    job.printer = type == "Printer";
    return job;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string file_digest_text(const FileDigest& digest) {
  // Written by hand: "size" must come before "modified".
  return "{\"size\":" + std::to_string(digest.size) + ",\"modified\":" +
         std::to_string(digest.modified) + "}";
}

std::optional<FileDigest> parse_file_digest(std::string_view text, std::string* error) {
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto fail = [&](const char* what) -> std::optional<FileDigest> {
    if (error) *error = std::string(what) + ", expected struct FileDigest";
    return std::nullopt;
  };
  const auto is_unsigned = [](const json& v) { return v.is_number_unsigned(); };
  if (value.is_object()) {
    if (!value.contains("size") || !value.contains("modified")) return fail("missing field");
    if (!is_unsigned(value["size"]) || !is_unsigned(value["modified"])) return fail("invalid type");
    return FileDigest{value["size"].get<std::uint64_t>(), value["modified"].get<std::uint64_t>()};
  }
  if (value.is_array()) {
    if (value.size() != 2) return fail("invalid length");
    if (!is_unsigned(value[0]) || !is_unsigned(value[1])) return fail("invalid type");
    return FileDigest{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
  }
  return fail(value.is_discarded() ? "invalid JSON" : "invalid type");
}

}  // namespace base
