// test-label: ui
#include "src/lang/lang.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vantor::lang {
namespace {

TEST(LanguageCode, OptionIsTakenAsItIsAndLocalesAreMapped) {
  struct Case {
    const char* option;
    const char* locale;
    const char* code;
  };
  const Case cases[] = {
      {"FA", "en-US", "fa"},         {"fa-IR", "", "fa-ir"},        {"", "fa-IR", "fa"},
      {"", "zh-Hant-HK", "zh-tw"},   {"", "zh-Hans-HK", "zh-cn"},   {"", "zh-TW", "zh-tw"},
      {"", "zh_MO", "zh-tw"},        {"", "zh", "zh-cn"},           {"", "pt", "pt-br"},
      {"", "pt-PT", "pt-pt"},        {"", "pt_BR.UTF-8", "pt-br"},  {"", "pt-", "pt-pt"},
      {"", "kk-KZ", "kz"},           {"", "ka", "ge"},              {"", "iw-IL", "he"},
      {"", "in_ID", "id"},           {"", "en_US", "en"},           {"", "EN-gb", "en"},
      {"", "kkk", "kkk"},            {"", "e", "e"},                {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(language_code(c.option, c.locale), c.code) << c.option << " / " << c.locale;
}

TEST(TranslateLocale, TablesPlaceholdersFallbacksAndTheFamilyName) {
  struct Case {
    const char* what;
    std::string name;
    const char* locale;
    const char* option;
    const char* app;
    std::string text;
  };
  const std::string no_row_gst = "Lumeo could not load a GStreamer component needed for screen capture ({gstvideo})";
  const Case cases[] = {
      {"option FA picks Persian", "Status", "en-US", "FA", "Vantor", "وضعیت"},
      {"option fa-IR is not mapped", "Status", "fa-IR", "fa-IR", "Vantor", "Status"},
      {"option fa-IR reads English rows", "Show Hidden Files", "", "fa-IR", "Vantor", "Show hidden files"},
      {"locale fa-IR picks Persian", "Your Desktop", "fa-IR", "", "Vantor", "دسکتاپ شما"},
      {"locale FA_IR picks Persian", "Status", "FA_IR", "", "Vantor", "وضعیت"},
      {"locale fas is not Persian", "Status", "fas", "", "Vantor", "Status"},
      {"Persian row", "Service is running", "fa", "", "Vantor", "سرویس در حال اجرا است"},
      {"other languages read English", "Wrong credentials", "zh-Hant-HK", "", "Vantor", "Wrong username or password"},
      {"phrase without a row is itself", "Status", "pt", "", "Vantor", "Status"},
      {"Persian-only placeholder key in Persian", "Requires at least {8} characters", "fa-IR", "", "Vantor",
       "حداقل به 8 کاراکترها نیاز دارد"},
      {"Persian-only placeholder key in English", "Requires at least {8} characters", "en", "", "Vantor",
       "Requires at least 8 characters"},
      {"empty argument", "Downloading {}", "en", "", "Vantor", "Downloading "},
      {"every {} of the text takes the argument", "{x} {}", "en", "", "Vantor", "x x"},
      {"text with {} from a name without braces", "shortcut-must-include-modifiers", "en", "", "Vantor",
       "Must include at least one modifier: {}"},
      {"argument into an English row", "rel-mouse-exit-{Ctrl+Alt}-tip", "kk-KZ", "", "Vantor",
       "Press Ctrl+Alt to exit."},
      {"only the first pair counts", "a {x} b {y}", "en", "", "Vantor", "a x b {y}"},
      {"a pair does not cross a line break", "a {x\n} b {y}", "en", "", "Vantor", "a {x\n} b y"},
      {"the shortest pair from the leftmost brace", "{a{b}c}", "en", "", "Vantor", "a{bc}"},
      {"family name in an English row", "Show Lumeo", "en", "", "Vantor", "Show Vantor"},
      {"family name in a key without a row", no_row_gst, "en", "", "Vantor",
       "Vantor could not load a GStreamer component needed for screen capture (gstvideo)"},
      {"powered_by_me in English", "powered_by_me", "en", "", "Vantor", "Powered by Vantor"},
      {"powered_by_me in Persian", "powered_by_me", "fa", "", "Vantor", "Powered by Vantor"},
      {"powered_by_me keeps the family name", "powered_by_me", "en", "", "Lumeo Pro", "Powered by Vantor"},
      {"server upgrade key", "upgrade_lumeo_kestrel_to_{1.4.2}_tip", "en", "", "Vantor",
       "Please upgrade the server to version 1.4.2 or newer!"},
      {"server upgrade key keeps the family name", "upgrade_lumeo_kestrel_to_{Lumeo 2}_tip", "en", "", "Acme",
       "Please upgrade the server to version Lumeo 2 or newer!"},
      {"app named Lumeo replaces nothing", "Show Lumeo", "en", "", "Lumeo", "Show Lumeo"},
      {"app name holding the family name stays whole", "Lumeo Pro or Lumeo", "en", "", "Lumeo Pro",
       "Lumeo Pro or Lumeo Pro"},
      {"the marker stops the replacement", "#A-P-P-N-A-M-E# Lumeo", "en", "", "Lumeo Pro", "#A-P-P-N-A-M-E# Lumeo"},
      {"documentation key in English", "doc_fix_wayland", "en", "", "Vantor", "https://docs.example.test/wayland"},
      {"documentation key falls back from Persian", "doc_mac_permission", "fa", "", "Vantor",
       "https://docs.example.test/wayland"},
      {"empty name", "", "", "", "Vantor", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_with(c.name, c.locale, c.option, c.app, "https://docs.example.test/wayland"), c.text) << c.what;
  }
  // Without a documentation address the two link keys have no text and show as themselves.
  EXPECT_EQ(translate_with("doc_fix_wayland", "en", "", "Vantor", ""), "doc_fix_wayland");
  EXPECT_EQ(translate_with("doc_mac_permission", "fa", "", "Vantor", ""), "doc_mac_permission");
}

TEST(TranslateLocale, ReadsTheLangOptionAndTheBuiltInDocumentationAddress) {
  testkit::TempConfigHome home;
  namespace cfg = zqh_common::config;
  EXPECT_EQ(translate_locale("Stop service", "en"), "Stop service");
  cfg::LocalConfig::set_option("lang", "FA");
  EXPECT_EQ(translate_locale("Stop service", "en"), "توقف سرویس");
  EXPECT_EQ(translate_locale("Show Lumeo", "en"), "نمایش Vantor");
  cfg::LocalConfig::set_option("lang", "");
  EXPECT_EQ(translate_locale("Open", "fa_IR"), "باز کردن");

  EXPECT_EQ(translate_locale("doc_fix_wayland", "en"), "doc_fix_wayland");
  cfg::BUILTIN_SETTINGS.set(std::string(kDocumentationSetting), "https://docs.example.test/");
  EXPECT_EQ(translate_locale("doc_fix_wayland", "en"), "https://docs.example.test/");
  cfg::BUILTIN_SETTINGS.set(std::string(kDocumentationSetting), "");
}

TEST(PreferredLanguage, LanguageListFirstThenTheLocaleVariables) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    const char* tag;
  };
  const Case cases[] = {
      {"LANGUAGE first entry", {{"LANGUAGE", "fa_IR:en_US"}, {"LANG", "de_DE.UTF-8"}}, "fa-IR"},
      {"LANGUAGE empty entries skipped", {{"LANGUAGE", "::pt_BR"}}, "pt-BR"},
      {"LANGUAGE empty goes on", {{"LANGUAGE", ""}, {"LC_ALL", "de_DE.UTF-8"}}, "de-DE"},
      {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "fa_IR.UTF-8"}, {"LC_MESSAGES", "en_GB"}}, "fa-IR"},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "zh_TW.Big5"}, {"LANG", "en_US"}}, "zh-TW"},
      {"LANG with codeset", {{"LANG", "en_US.UTF-8"}}, "en-US"},
      {"modifier dropped", {{"LANG", "sr_RS@latin"}}, "sr-RS"},
      {"C locale", {{"LANG", "C.UTF-8"}}, ""},
      {"POSIX locale", {{"LC_ALL", "POSIX"}}, ""},
      {"nothing set", {}, ""},
  };
  for (const auto& c : cases) {
    const auto getenv = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(preferred_language(getenv), c.tag) << c.what;
  }
}

TEST(TranslationTables, EveryKeyOnceWithATextAndTheFamilyNameInNoText) {
  const auto check = [](std::span<const Row> rows, size_t expected) {
    std::set<std::string_view> keys;
    for (const auto& [key, text] : rows) {
      EXPECT_TRUE(keys.insert(key).second) << "repeated key " << key;
      EXPECT_FALSE(text.empty()) << key;
      EXPECT_EQ(text.find("Lumeo"), std::string_view::npos) << key;
      if (key.find("{}") != std::string_view::npos) {
        EXPECT_NE(text.find("{}"), std::string_view::npos) << key;
      }
    }
    EXPECT_EQ(keys.size(), expected);
    return keys;
  };
  const auto en = check(english_rows(), 295);
  const auto fa = check(persian_rows(), 825);

  std::set<std::string_view> all = en;
  all.insert(fa.begin(), fa.end());
  EXPECT_EQ(all.size(), 827u);
  std::set<std::string_view> only_english;
  for (const auto key : en) {
    if (!fa.contains(key)) only_english.insert(key);
  }
  EXPECT_EQ(only_english, (std::set<std::string_view>{"doc_fix_wayland", "doc_mac_permission"}));
  // Persian texts are Persian: every phrase row but the product line holds Arabic-script letters.
  for (const auto& [key, text] : persian_rows()) {
    if (key == "powered_by_me") continue;
    EXPECT_NE(text.find_first_of("\xd8\xd9\xda\xdb"), std::string_view::npos) << key;
  }
}

TEST(LanguageList, CompactJsonSortedByCode) {
  EXPECT_EQ(langs_json(), R"json([["en","English (en)"],["fa","فارسی (fa)"]])json");
}

}  // namespace
}  // namespace vantor::lang
