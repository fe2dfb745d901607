#pragma once

// Every user-visible text, by its key, in the user's language. The UI passes its own locale
// (`translate_locale`); the core's own texts (tray menu, command-line and update messages)
// use `translate`, which takes the preferred language from the environment. Two tables are
// built in, English and Persian, each built once on first use and only read afterwards, so
// both functions may be called from any thread. Neither fails: a missing language, key or
// text falls back to English, then to the key itself.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::lang {

using Row = std::pair<std::string_view, std::string_view>;

// The constant rows of the tables, in table order (en.cpp, fa.cpp).
std::span<const Row> english_rows();
std::span<const Row> persian_rows();

// The built-in setting holding the address of the documentation web page; the two keys that
// link to it have that address as their English text (none while it is empty).
inline constexpr std::string_view kDocumentationSetting = "documentation-url";

// The supported languages as (code, native name), sorted by code.
inline constexpr std::pair<std::string_view, std::string_view> LANGS[] = {
    {"en", "English"},
    {"fa", "فارسی"},
};

// The language code that the local "lang" option (taken as it is, lower-cased) or else the
// locale maps to: "zh-cn"/"zh-tw", "pt-br"/"pt-pt", else the primary subtag with a few old
// codes renamed.
std::string language_code(std::string_view lang_option, std::string_view locale);

// The lookup with its inputs given: the local "lang" option, the application's name and the
// documentation address. `translate_locale` passes the process's own.
std::string translate_with(std::string_view name, std::string_view locale, std::string_view lang_option,
                           std::string_view app_name, std::string_view documentation_address);

std::string translate_locale(std::string_view name, std::string_view locale);

// The preferred language of the environment as a tag ("en_US.UTF-8" gives "en-US"): the first
// entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; empty when none is set or it is "C" or
// "POSIX". `getenv` returns nothing for an unset variable.
std::string preferred_language(const std::function<std::optional<std::string>(const char*)>& getenv);

// translate_locale(name, preferred_language of this process's environment).
std::string translate(std::string_view name);

// The language list as compact JSON: [["en","English (en)"],["fa","فارسی (fa)"]].
std::string langs_json();

}  // namespace vantor::lang
