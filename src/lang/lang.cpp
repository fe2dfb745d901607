#include "src/lang/lang.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/process.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <unordered_map>

namespace vantor::lang {

namespace {

constexpr std::string_view kFamily = "Lumeo";

// A row's text, and whether it names the product family (then the name pass must run).
struct Entry {
  std::string_view text;
  bool names_family = false;
};

// Keys held as texts of their own (short ones inside the node), found by a view of the name.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using Table = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;

Table build(std::span<const Row> rows) {
  Table table;
  table.reserve(rows.size());
  for (const auto& [key, text] : rows) {
    table.emplace(std::string(key), Entry{text, text.find(kFamily) != std::string_view::npos});
  }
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
std::optional<Entry> row_text(const Table& table, std::string_view key, std::string_view documentation_address) {
  const auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  Entry entry = it->second;
  if (&table == &english() && is_documentation_key(key)) entry = Entry{documentation_address, true};
  if (entry.text.empty()) return std::nullopt;
  return entry;
}

void replace_family_name(std::string& text, std::string_view key, std::string_view app_name) {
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
  if (!lang_option.empty()) return lower(lang_option);
  const std::string lowered = lower(locale);
  const std::string_view loc = lowered;
  if (loc.starts_with("zh")) {
    std::string_view code = contains(loc, "tw") ? "zh-tw" : "zh-cn";
    if (!contains(loc, "hans") && (contains(loc, "hk") || contains(loc, "mo") || contains(loc, "hant"))) code = "zh-tw";
    return std::string(code);
  }
  if (loc.starts_with("pt")) {
    if (loc == "pt") return "pt-br";
    const std::string_view head = loc.substr(0, 5);
    return head == "pt-br" || head == "pt_br" ? "pt-br" : "pt-pt";
  }
  std::string_view code = loc.substr(0, loc.find('-'));
  code = code.substr(0, code.find('_'));
  if (code == "kk") return "kz";
  if (code == "ka") return "ge";
  if (code == "iw") return "he";
  if (code == "in") return "id";
  return std::string(code);
}

std::string translate_with(std::string_view name, std::string_view locale, std::string_view lang_option,
                           std::string_view app_name, std::string_view documentation_address) {
  // Callers pass the same option and locale call after call: each thread keeps its last code.
  thread_local std::string last_option, last_locale, last_code = language_code("", "");
  if (lang_option != last_option || locale != last_locale) {
    last_code = language_code(lang_option, locale);
    last_option = lang_option;
    last_locale = locale;
  }
  const std::string& code = last_code;
  const Table& table = code == "fa" ? persian() : english();

  // The key is the name itself unless it holds a "{...}"; only then is a new text made.
  std::string_view key = name;
  std::string key_with_placeholder;
  std::optional<std::string_view> argument;
  if (const auto placeholder = first_placeholder(name)) {
    const auto [at, size] = *placeholder;
    argument = name.substr(at + 1, size - 2);
    key_with_placeholder.reserve(name.size() - size + 2);
    key_with_placeholder.append(name.substr(0, at)).append("{}").append(name.substr(at + size));
    key = key_with_placeholder;
  }

  std::optional<Entry> entry = row_text(table, key, documentation_address);
  if (!entry && code != "en" && &table != &english()) entry = row_text(english(), key, documentation_address);
  std::string result(entry ? entry->text : key);

  if (argument) replace_all(result, "{}", *argument);
  // A row's text without the family name can only gain it from the argument.
  if (!entry || entry->names_family || argument) replace_family_name(result, key, app_name);
  return result;
}

std::string translate_locale(std::string_view name, std::string_view locale) {
  namespace cfg = zqh_common::config;
  // Only the two link keys read the documentation address.
  const std::string address = is_documentation_key(name)
                                  ? cfg::BUILTIN_SETTINGS.get(std::string(kDocumentationSetting)).value_or("")
                                  : std::string();
  return translate_with(name, locale, cfg::LocalConfig::get_option("lang"), common::get_app_name(), address);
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
