#include "src/lang/lang.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/process.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <unordered_map>

namespace vantor::lang {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

Table build(std::span<const Row> rows) {
  Table table;
  table.reserve(rows.size());
  for (const auto& [key, text] : rows) table.emplace(key, text);
  return table;
}

const Table& english() {
  static const Table table = build(english_rows());
  return table;
}

const Table& persian() {
  static const Table table = build(persian_rows());
  return table;
}

bool is_documentation_key(std::string_view key) { return key == "doc_mac_permission" || key == "doc_fix_wayland"; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The first "{...}" of the name: the leftmost "{" whose next "}" comes before any line break.
// Its position and length, braces included.
std::optional<std::pair<size_t, size_t>> first_placeholder(std::string_view name) {
  for (size_t open = name.find('{'); open != std::string_view::npos; open = name.find('{', open + 1)) {
    const size_t end = name.find_first_of("}\n", open + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (name[end] == '}') return std::pair{open, end - open + 1};
  }
  return std::nullopt;
}

// The text of a row, or nothing when the table has no row with a text for the key.
std::optional<std::string> row_text(const Table& table, std::string_view key, std::string_view documentation_address) {
  const auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  std::string_view text = it->second;
  if (&table == &english() && is_documentation_key(key)) text = documentation_address;
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

void replace_family_name(std::string& text, std::string_view key, std::string_view app_name) {
  constexpr std::string_view kFamily = "Lumeo";
  constexpr std::string_view kMarker = "#A-P-P-N-A-M-E#";
  if (app_name == kFamily || !contains(text, kFamily)) return;
  if (key.starts_with("upgrade_lumeo_kestrel") || key == "powered_by_me") return;
  if (!contains(app_name, kFamily)) {
    replace_all(text, kFamily, app_name);
    return;
  }
  // The application's own name holds the family name: keep its existing occurrences whole.
  if (contains(text, kMarker)) return;
  replace_all(text, app_name, kMarker);
  replace_all(text, kFamily, app_name);
  replace_all(text, kMarker, app_name);
}

// "en_US.UTF-8" gives "en-US"; "C" and "POSIX" give nothing.
std::string tag_of(std::string_view value) {
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return {};
  std::string tag(value);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::string language_code(std::string_view lang_option, std::string_view locale) {
  std::string code = lower(lang_option);
  if (!code.empty()) return code;
  const std::string loc = lower(locale);
  if (loc.starts_with("zh")) {
    code = contains(loc, "tw") ? "zh-tw" : "zh-cn";
    if (!contains(loc, "hans") && (contains(loc, "hk") || contains(loc, "mo") || contains(loc, "hant"))) code = "zh-tw";
    return code;
  }
  if (loc.starts_with("pt")) {
    if (loc == "pt") return "pt-br";
    const std::string_view head = std::string_view(loc).substr(0, 5);
    return head == "pt-br" || head == "pt_br" ? "pt-br" : "pt-pt";
  }
  code = loc.substr(0, loc.find('-'));
  code = code.substr(0, code.find('_'));
  if (code.size() == 2) {
    if (code == "kk") code = "kz";
    if (code == "ka") code = "ge";
    if (code == "iw") code = "he";
    if (code == "in") code = "id";
  }
  return code;
}

std::string translate_with(std::string_view name, std::string_view locale, std::string_view lang_option,
                           std::string_view app_name, std::string_view documentation_address) {
  const std::string code = language_code(lang_option, locale);
  const Table& table = code == "fa" ? persian() : english();

  std::string key(name);
  std::optional<std::string> argument;
  if (const auto placeholder = first_placeholder(name)) {
    const auto [at, size] = *placeholder;
    argument = std::string(name.substr(at + 1, size - 2));
    key.replace(at, size, "{}");
  }

  std::optional<std::string> text = row_text(table, key, documentation_address);
  if (!text && code != "en" && &table != &english()) text = row_text(english(), key, documentation_address);
  std::string result = text ? std::move(*text) : key;

  if (argument) replace_all(result, "{}", *argument);
  replace_family_name(result, key, app_name);
  return result;
}

std::string translate_locale(std::string_view name, std::string_view locale) {
  namespace cfg = zqh_common::config;
  return translate_with(name, locale, cfg::LocalConfig::get_option("lang"), common::get_app_name(),
                        cfg::BUILTIN_SETTINGS.get(std::string(kDocumentationSetting)).value_or(""));
}

std::string preferred_language(const std::function<std::optional<std::string>(const char*)>& getenv) {
  if (const auto list = getenv("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string tag = tag_of(rest.substr(0, colon));
      if (!tag.empty()) return tag;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = getenv(variable);
    if (value && !value->empty()) return tag_of(*value);
  }
  return {};
}

std::string translate(std::string_view name) {
  const auto from_environment = [](const char* variable) -> std::optional<std::string> {
    const char* value = std::getenv(variable);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return translate_locale(name, preferred_language(from_environment));
}

std::string langs_json() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [code, native] : LANGS) {
    list.push_back({std::string(code), std::string(native) + " (" + std::string(code) + ")"});
  }
  return list.dump();
}

}  // namespace vantor::lang
