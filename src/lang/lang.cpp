#include "src/lang/lang.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/process.h"

#include <nlohmann/json.hpp>

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vantor::lang {

namespace {

constexpr std::string_view kFamily = "Lumeo";

// A row's text, and whether it names the product family (then the name pass must run). An
// empty text is no text.
struct Entry {
  std::string_view text;
  bool names_family = false;
};

// Every key of either table with its English and Persian rows.
struct Texts {
  std::string_view key;
  Entry english, persian;
};

// Both tables in one open-addressed array of views into the constant rows, so a lookup hashes
// the name once, builds nothing and finds both languages' rows in one probe.
class Table {
 public:
  Table(std::span<const Row> english, std::span<const Row> persian) {
    texts_.reserve(english.size() + persian.size());
    slots_.resize(std::bit_ceil(2 * (english.size() + persian.size())));
    for (const auto& [key, text] : english) add(key).english = entry(text);
    for (const auto& [key, text] : persian) add(key).persian = entry(text);
  }

  const Texts* find(std::string_view key) const {
    const uint64_t hash = XXH3_64bits(key.data(), key.size());
    for (size_t at = hash & mask();; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (slot.index == 0) return nullptr;
      const Texts& texts = texts_[slot.index - 1];
      if (slot.hash == static_cast<uint32_t>(hash >> 32) && texts.key == key) return &texts;
    }
  }

 private:
  struct Slot {
    uint32_t hash = 0;   // the high half of the key's hash
    uint32_t index = 0;  // into texts_, plus one; 0 is free
  };

  static Entry entry(std::string_view text) { return {text, text.find(kFamily) != std::string_view::npos}; }
  size_t mask() const { return slots_.size() - 1; }

  Texts& add(std::string_view key) {
    const uint64_t hash = XXH3_64bits(key.data(), key.size());
    size_t at = hash & mask();
    for (; slots_[at].index != 0; at = (at + 1) & mask()) {
      if (texts_[slots_[at].index - 1].key == key) return texts_[slots_[at].index - 1];
    }
    texts_.push_back(Texts{key, {}, {}});
    slots_[at] = Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(texts_.size())};
    return texts_.back();
  }

  std::vector<Texts> texts_;
  std::vector<Slot> slots_;
};

const Table& table() {
  static const Table both(english_rows(), persian_rows());
  return both;
}

bool is_documentation_key(std::string_view key) { return key == "doc_mac_permission" || key == "doc_fix_wayland"; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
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

// The row text for the key in the chosen language, else its English one; nothing when neither
// has a text.
std::optional<Entry> row_text(std::string_view key, bool persian, std::string_view documentation_address) {
  const Texts* texts = table().find(key);
  if (texts == nullptr) return std::nullopt;
  if (persian && !texts->persian.text.empty()) return texts->persian;
  const Entry english = is_documentation_key(key) ? Entry{documentation_address, true} : texts->english;
  if (english.text.empty()) return std::nullopt;
  return english;
}

// The language part of a locale (the text before any "-" or "_").
std::string_view primary_subtag(std::string_view locale) {
  locale = locale.substr(0, locale.find('-'));
  return locale.substr(0, locale.find('_'));
}

bool equals_lower_case(std::string_view text, std::string_view lower_case) {
  return text.size() == lower_case.size() &&
         std::equal(text.begin(), text.end(), lower_case.begin(), [](char c, char l) { return lower(c) == l; });
}

// language_code(lang_option, locale) == "fa", without making the code.
bool is_persian(std::string_view lang_option, std::string_view locale) {
  return equals_lower_case(lang_option.empty() ? primary_subtag(locale) : lang_option, "fa");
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
  const std::string_view code = primary_subtag(loc);
  if (code == "kk") return "kz";
  if (code == "ka") return "ge";
  if (code == "iw") return "he";
  if (code == "in") return "id";
  return std::string(code);
}

std::string translate_with(std::string_view name, std::string_view locale, std::string_view lang_option,
                           std::string_view app_name, std::string_view documentation_address) {
  const bool persian = is_persian(lang_option, locale);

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

  const std::optional<Entry> entry = row_text(key, persian, documentation_address);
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
