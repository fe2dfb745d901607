#pragma once

// JSON reading for the forms whose rules depend on repeated keys: records refuse a key that
// stands twice in one object, maps keep its last value. The parser keeps every occurrence,
// renaming the second and later ones with a marker that readers test.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zqh_common::config {

using Json = nlohmann::ordered_json;

// Nothing when the text is not well-formed JSON, holds text after the value or nests arrays
// and objects deeper than `max_depth` levels.
std::optional<Json> parse_json_keeping_duplicates(std::string_view text, int max_depth = 127);
// The same without a depth limit, for readers that skip values whatever their depth and refuse
// to read deeper than `kept_depth` levels: a container that opens below that depth is kept as
// an empty array (a container still, which such a reader refuses where it reads it) and its
// contents are checked as JSON but not kept. Deep nesting then costs no memory beyond the text.
std::optional<Json> parse_json_keeping_duplicates_cut(std::string_view text, int kept_depth);

// Whether a key of a parsed object is a repeated occurrence, and the key it repeats.
bool is_repeated_key(std::string_view key);
std::string_view original_key(std::string_view key);

// Compact JSON with standard escapes; invalid UTF-8 becomes U+FFFD.
std::string dump_compact(const Json& value);

}  // namespace zqh_common::config
