#include "src/core_main/assign.h"

#include "libs/base/src/wire/codec.h"
#include "src/common/validators.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vantor::core_main {
namespace {

// The value after `flag`, when the flag is there with a value after it.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

}  // namespace

std::variant<AssignRequest, std::string> assign_request(const std::vector<std::string>& args, const std::string& id,
                                                        const std::string& uuid) {
  auto token = flag_value(args, "--token");
  if (!token) return std::string("--token is required!");
  // It goes into the request's Authorization header.
  if (!common::is_header_value(*token)) return std::string("The token must be one line of text.");
  auto field = [&](std::string_view name) { return flag_value(args, "--" + std::string(name)); };

  static constexpr std::array<std::string_view, 7> kRequiredOneOf = {
      "user_name", "strategy_name", "address_book_name", "device_group_name", "note", "device_username", "device_name"};
  if (std::none_of(kRequiredOneOf.begin(), kRequiredOneOf.end(), [&](auto name) { return field(name).has_value(); })) {
    std::string text = "At least one of the following options is required:";
    for (const char* line : {"--user_name", "--strategy_name", "--address_book_name", "--device_group_name", "--note",
                             "--device_username", "--device_name"}) {
      text += "\n  ";
      text += line;
    }
    return text;
  }

  nlohmann::ordered_json body;
  body["id"] = id;
  body["uuid"] = uuid;
  // JSON carries text only: the first value that is not UTF-8 is named instead.
  std::optional<std::string_view> not_text;
  auto put = [&](std::string_view name) {
    auto value = field(name);
    if (!value) return;
    if (!base::is_valid_utf8(*value) && !not_text) not_text = name;
    body[std::string(name)] = *value;
  };
  put("user_name");
  put("strategy_name");
  if (field("address_book_name")) {
    put("address_book_name");
    // The address-book details only count with the book they belong to.
    for (auto name : {"address_book_tag", "address_book_alias", "address_book_password", "address_book_note"}) put(name);
  }
  for (auto name : {"device_group_name", "note", "device_username", "device_name"}) put(name);
  if (not_text) return "The value of --" + std::string(*not_text) + " is not UTF-8 text.";
  return AssignRequest{*token, body.dump()};
}

}  // namespace vantor::core_main
