#include "libs/keytap/src/x11/key_text.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace keytap::x11 {

namespace {

constexpr std::size_t kMaxUnits = 4;
constexpr const char* kFallbackLocale = "en_US.UTF-8";

const char* user_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "C";
}

std::string utf8_of_key(xkb_state* state, std::uint32_t keycode) {
  const int size = xkb_state_key_get_utf8(state, keycode, nullptr, 0);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  xkb_state_key_get_utf8(state, keycode, text.data(), text.size());
  text.resize(static_cast<std::size_t>(size));
  return text;
}

}  // namespace

struct KeyText::Compose {
  xkb_compose_table* table = nullptr;
  xkb_compose_state* state = nullptr;
  ~Compose() {
    xkb_compose_state_unref(state);
    xkb_compose_table_unref(table);
  }
};

KeyText::KeyText(xkb_context* context) : compose_(std::make_unique<Compose>()) {
  compose_->table = xkb_compose_table_new_from_locale(context, user_locale(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (!compose_->table) {
    compose_->table = xkb_compose_table_new_from_locale(context, kFallbackLocale, XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  if (compose_->table) compose_->state = xkb_compose_state_new(compose_->table, XKB_COMPOSE_STATE_NO_FLAGS);
}

KeyText::~KeyText() {
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
}

void KeyText::set_keymap(xkb_keymap* keymap, xkb_state* state) {
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = state;
  if (compose_->state) xkb_compose_state_reset(compose_->state);
}

std::optional<UnicodeInfo> KeyText::press(std::uint32_t keycode) {
  if (!state_) return std::nullopt;
  auto text = text_of(keycode);
  xkb_state_update_key(state_, keycode, XKB_KEY_DOWN);
  return text;
}

void KeyText::release(std::uint32_t keycode) {
  if (state_) xkb_state_update_key(state_, keycode, XKB_KEY_UP);
}

std::optional<UnicodeInfo> KeyText::text_of(std::uint32_t keycode) {
  if (keycode == kShiftLeftKeycode || keycode == kShiftRightKeycode || keycode == kDeleteKeycode) return std::nullopt;
  // Control is this system's primary shortcut modifier and Super the second one.
  if (xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0 ||
      xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_LOGO, XKB_STATE_MODS_EFFECTIVE) > 0) {
    return std::nullopt;
  }
  std::string text;
  bool composed = false;
  if (xkb_compose_state* compose = compose_->state) {
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
    if (xkb_compose_state_feed(compose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
      switch (xkb_compose_state_get_status(compose)) {
        case XKB_COMPOSE_COMPOSING:
          return UnicodeInfo{.name = std::nullopt, .unicode = {}, .is_dead = true};
        case XKB_COMPOSE_COMPOSED: {
          const int size = xkb_compose_state_get_utf8(compose, nullptr, 0);
          if (size > 0) {
            text.assign(static_cast<std::size_t>(size) + 1, '\0');
            xkb_compose_state_get_utf8(compose, text.data(), text.size());
            text.resize(static_cast<std::size_t>(size));
          }
          composed = true;
          xkb_compose_state_reset(compose);
          break;
        }
        case XKB_COMPOSE_CANCELLED:
          // The key that broke the sequence still types its own character.
          xkb_compose_state_reset(compose);
          break;
        case XKB_COMPOSE_NOTHING:
          break;
      }
    }
  }
  if (!composed) text = utf8_of_key(state_, keycode);
  if (text.empty()) return std::nullopt;
  auto units = utf16_units(text);
  if (!units || units->size() > kMaxUnits) return std::nullopt;
  if (units->size() == 1 && (*units)[0] >= 0x01 && (*units)[0] <= 0x1F) return std::nullopt;
  return UnicodeInfo{.name = std::move(text), .unicode = std::move(*units), .is_dead = false};
}

std::optional<std::vector<std::uint16_t>> utf16_units(std::string_view utf8) {
  std::vector<std::uint16_t> units;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > utf8.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    constexpr char32_t kMinOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinOfLength[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
    i += length;
  }
  return units;
}

}  // namespace keytap::x11
