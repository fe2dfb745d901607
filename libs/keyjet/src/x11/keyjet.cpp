#include "libs/keyjet/src/x11/keyjet.h"

#include "libs/keyjet/src/grapheme.h"
#include "libs/grabix/src/x11/connection.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/rate_limiter.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <limits>
#include <vector>

namespace keyjet {
namespace {

constexpr const char* kTarget = "keyjet::x11::x11_impl";
constexpr std::uint32_t kDoubleClickIntervalMs = 500;
// Trackpad (precise) scrolling arrives in pixels; X11 scrolls in wheel clicks.
constexpr std::int64_t kPixelsPerWheelClick = 32;
// How long clients get to read a key typed on a borrowed keycode, from the moment the server has
// handled it, before the keycode is mapped again (to another keysym or back to nothing): a
// client translates a key press with the keymap it fetches when it reads the event (or the
// change notice before it), so one that reads later than this sees the keycode's new mapping.
constexpr std::chrono::milliseconds kBorrowSettle{50};

std::atomic<bool> g_typing_stopped{false};

enum Report : std::size_t { kSequenceNoEvent, kSequenceNoSource, kKeyUpNoKeycode, kKeyUpNoEvent, kKeyUpNoSource };

void report(Report site) {
  static constexpr const char* kMessages[] = {
      "Failed to inject Linux Keyjet key-sequence: could not create keyboard event",
      "Failed to inject Linux Keyjet key-sequence: event source is not initialized",
      "Cannot map Linux Keyjet key-up to a keycode",
      "Failed to inject Linux Keyjet key-up: could not create keyboard event",
      "Failed to inject Linux Keyjet key-up: event source is not initialized",
  };
  constexpr auto kPeriod = std::chrono::seconds(5);
  static zqh_common::RateLimiter limiters[] = {
      zqh_common::RateLimiter(kPeriod), zqh_common::RateLimiter(kPeriod), zqh_common::RateLimiter(kPeriod),
      zqh_common::RateLimiter(kPeriod), zqh_common::RateLimiter(kPeriod)};
  if (auto count = limiters[site].check(zqh_common::clock().now())) {
    ZLOG_ERROR(kTarget, "{}", zqh_common::RateLimiter::with_count(kMessages[site], *count));
  }
}

// The modifiers a posted key or button press must carry: the flag, its core modifier mask and
// the key that sets it. Caps Lock and Num Lock are locks, kept in step by the input service.
struct FlagModifier {
  std::uint64_t flag;
  unsigned mask;
  Key key;
};
constexpr FlagModifier kFlagModifiers[] = {
    {flag::kShift, ShiftMask, Key::Shift},
    {flag::kControl, ControlMask, Key::Control},
    {flag::kAlt, Mod1Mask, Key::Alt},
    {flag::kMeta, Mod4Mask, Key::Meta},
};

// One way to type a keysym: a keycode pressed with the modifier keys that select its level.
struct Stroke {
  KeyCode keycode = 0;
  std::vector<KeyCode> modifier_keys;
  bool without_caps_lock = false;  // Caps Lock is let go around the key and locked again
};

}  // namespace

struct Keyjet::Impl {
  Display* dpy = nullptr;
  int min_keycode = 8, max_keycode = 255;
  int xkb_event_type = -1;

  // The server's keymap, read through xkbcommon on a second connection of this injector
  // (xkbcommon reads keymaps over xcb); rebuilt after the server announces a change.
  xcb_connection_t* xcb = nullptr;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  std::int32_t device = -1;
  bool keymap_stale = true;
  // Per keymap: where each keysym sits, the keys of each core modifier, and spare keycodes.
  struct Place {
    KeyCode keycode;
    xkb_level_index_t level;
  };
  std::map<std::pair<xkb_layout_index_t, xkb_keysym_t>, std::vector<Place>> places;
  std::array<KeyCode, 8> modifier_key{};  // 0: the modifier cannot be pressed
  std::vector<KeyCode> spare_keycodes;

  std::optional<zqh_common::Clock::TimePoint> last_press_time;
  std::map<std::string, std::map<char32_t, KeyCode>> layout_maps;
  std::int64_t click_count = 1;
  std::uint32_t double_click_interval_ms = kDoubleClickIntervalMs;
  std::int64_t precise_x = 0, precise_y = 0;  // trackpad pixels not yet scrolled

  ~Impl() {
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
    if (xcb) xcb_disconnect(xcb);
    grabix::close_connection(dpy);
  }

  bool valid(int keycode) const { return keycode >= min_keycode && keycode <= max_keycode; }

  // Reads the events this connection got; a keymap change marks the keymap stale.
  void drain_events() {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MappingNotify || ev.type == xkb_event_type) keymap_stale = true;
    }
  }

  xkb_keymap* current_keymap() {
    if (!xcb) return nullptr;
    drain_events();
    if (!keymap_stale && keymap) return keymap;
    xkb_keymap* fresh = xkb_x11_keymap_new_from_device(context, xcb, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!fresh) return keymap;
    if (keymap) xkb_keymap_unref(keymap);
    keymap = fresh;
    keymap_stale = false;
    index_keymap();
    return keymap;
  }

  void index_keymap() {
    places.clear();
    spare_keycodes.clear();
    for (int kc = min_keycode; kc <= max_keycode; ++kc) {
      const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, kc);
      bool has_symbols = false;
      for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
          const xkb_keysym_t* syms = nullptr;
          const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, layout, level, &syms);
          if (n > 0) has_symbols = true;
          if (n == 1) places[{layout, syms[0]}].push_back({static_cast<KeyCode>(kc), level});
        }
      }
      if (!has_symbols) spare_keycodes.push_back(static_cast<KeyCode>(kc));
    }
    // Keys that set each core modifier, skipping locks (pressing one would toggle it).
    modifier_key.fill(0);
    if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
      for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
          const KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
          if (kc == 0) continue;
          const xkb_keysym_t sym = first_level_sym(kc);
          if (sym == XKB_KEY_Caps_Lock || sym == XKB_KEY_Num_Lock || sym == XKB_KEY_Shift_Lock) continue;
          modifier_key[mod] = kc;
          break;
        }
      }
      XFreeModifiermap(map);
    }
  }

  xkb_keysym_t first_level_sym(KeyCode kc) const {
    const xkb_keysym_t* syms = nullptr;
    return xkb_keymap_key_get_syms_by_level(keymap, kc, 0, 0, &syms) > 0 ? syms[0] : XKB_KEY_NoSymbol;
  }

  // The keymap's current layout (group) and modifier state.
  XkbStateRec state() const {
    XkbStateRec st{};
    XkbGetState(dpy, XkbUseCoreKbd, &st);
    return st;
  }

  // Keys of the modifiers that `flags` asks for and the server does not have on now.
  std::vector<KeyCode> missing_modifiers(std::uint64_t flags) const {
    std::vector<KeyCode> keys;
    if (flags == 0) return keys;
    const unsigned active = state().mods;
    for (const auto& m : kFlagModifiers) {
      if (!(flags & m.flag) || (active & m.mask)) continue;
      if (auto kc = x11_keycode_for_key(m.key); kc && valid(*kc)) keys.push_back(*kc);
    }
    return keys;
  }

  // The keycode and modifiers that type `sym` in the current layout with the locks as they are
  // and the modifiers already held, or nothing when no key of the layout types it.
  std::optional<Stroke> find_stroke(xkb_keysym_t sym, const XkbStateRec& st) {
    auto it = places.find({st.group, sym});
    if (it == places.end()) return std::nullopt;
    xkb_state* probe = xkb_state_new(keymap);
    std::optional<Stroke> best;
    for (const Place& place : it->second) {
      // Any level's modifiers may be the ones that reach the keysym under the locks in force
      // (with Caps Lock on, a lower-case letter takes Shift).
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, place.keycode, st.group);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        xkb_mod_mask_t masks[16];
        const std::size_t n =
            xkb_keymap_key_get_mods_for_level(keymap, place.keycode, st.group, level, masks, std::size(masks));
        for (std::size_t i = 0; i < n; ++i) {
          const xkb_mod_mask_t mask = masks[i] & 0xFF;  // the real modifiers
          const xkb_mod_mask_t to_press = mask & ~static_cast<xkb_mod_mask_t>(st.base_mods | st.locked_mods);
          Stroke stroke{place.keycode, {}};
          bool pressable = true;
          for (int mod = 0; mod < 8 && pressable; ++mod) {
            if (!(to_press & (1u << mod))) continue;
            if (modifier_key[mod] == 0) pressable = false;
            stroke.modifier_keys.push_back(modifier_key[mod]);
          }
          if (!pressable || (best && stroke.modifier_keys.size() >= best->modifier_keys.size())) continue;
          xkb_state_update_mask(probe, to_press | st.base_mods, st.latched_mods, st.locked_mods, 0, 0, st.group);
          if (xkb_state_key_get_one_sym(probe, place.keycode) == sym) best = std::move(stroke);
        }
      }
    }
    xkb_state_unref(probe);
    return best;
  }

  void fake_key(KeyCode kc, bool down) { XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime); }

  void tap(const Stroke& s) {
    if (s.without_caps_lock) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
    for (KeyCode m : s.modifier_keys) fake_key(m, true);
    fake_key(s.keycode, true);
    fake_key(s.keycode, false);
    for (auto m = s.modifier_keys.rbegin(); m != s.modifier_keys.rend(); ++m) fake_key(*m, false);
    if (s.without_caps_lock) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
  }

  // Typing with borrowed keycodes: each keeps its keysym until `restore`, so a text that
  // repeats a character without a key maps it once. A keycode is mapped again only once the
  // server has handled the keys typed on it and clients have had kBorrowSettle to read them.
  struct Borrowed {
    struct Entry {
      KeyCode keycode;
      xkb_keysym_t sym;
      std::uint64_t used;              // when it last got a key, in borrowing order
      bool unsynced = true;            // a key typed on it may not have reached the server yet
      zqh_common::Clock::TimePoint handled{};  // when the server had handled its last key
    };
    std::vector<Entry> keys;
    std::uint64_t uses = 0;
  };

  // A round trip after keys typed on borrowed keycodes: from its end clients can read them.
  void sync_typed(Borrowed& borrowed) {
    if (std::none_of(borrowed.keys.begin(), borrowed.keys.end(), [](const auto& e) { return e.unsynced; })) return;
    XSync(dpy, False);
    const auto now = zqh_common::clock().now();
    for (auto& e : borrowed.keys) {
      if (e.unsynced) e.handled = now;
      e.unsynced = false;
    }
  }

  void restore(Borrowed& borrowed) {
    if (borrowed.keys.empty()) return;
    sync_typed(borrowed);
    zqh_common::Clock::TimePoint last{};
    for (const auto& e : borrowed.keys) last = std::max(last, e.handled);
    zqh_common::clock().block_until(last + kBorrowSettle);
    for (const auto& e : borrowed.keys) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(dpy, e.keycode, 1, &none, 1);
    }
    borrowed.keys.clear();
    XSync(dpy, False);
  }

  // With every spare keycode taken, the strokes resolved so far (`pending`) are typed, and the
  // keycode that has gone longest without a key takes the next keysym.
  std::optional<KeyCode> borrow(xkb_keysym_t sym, Borrowed& borrowed, std::vector<Stroke>& pending) {
    for (auto& e : borrowed.keys) {
      if (e.sym != sym) continue;
      e.used = ++borrowed.uses;
      e.unsynced = true;
      return e.keycode;
    }
    if (spare_keycodes.empty()) return std::nullopt;
    KeySym syms[2] = {sym, sym};
    if (borrowed.keys.size() < spare_keycodes.size()) {
      const KeyCode kc = spare_keycodes[borrowed.keys.size()];
      XChangeKeyboardMapping(dpy, kc, 2, syms, 1);
      borrowed.keys.push_back({kc, sym, ++borrowed.uses});
      return kc;
    }
    for (const Stroke& s : pending) tap(s);
    pending.clear();
    sync_typed(borrowed);
    auto& e = *std::min_element(borrowed.keys.begin(), borrowed.keys.end(),
                                [](const auto& a, const auto& b) { return a.used < b.used; });
    zqh_common::clock().block_until(e.handled + kBorrowSettle);
    XChangeKeyboardMapping(dpy, e.keycode, 2, syms, 1);
    e = {e.keycode, sym, ++borrowed.uses};
    return e.keycode;
  }

  // Resolves every code point of a cluster before typing any, so a cluster is typed whole or
  // not at all (a cluster that needs more borrowed keycodes than there are spare ones is typed
  // in parts, once each of its keysyms is known to exist).
  bool type_cluster(std::u32string_view cluster, const XkbStateRec& st, Borrowed& borrowed) {
    std::vector<xkb_keysym_t> syms;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      const char32_t c = cluster[i];
      // CR LF is one line break.
      if (c == U'\n' && i > 0 && cluster[i - 1] == U'\r') continue;
      const xkb_keysym_t sym = (c == U'\n' || c == U'\r') ? XKB_KEY_Return : xkb_utf32_to_keysym(c);
      if (sym == XKB_KEY_NoSymbol) return false;
      syms.push_back(sym);
    }
    std::vector<Stroke> strokes;
    for (const xkb_keysym_t sym : syms) {
      if (auto stroke = keymap ? find_stroke(sym, st) : std::nullopt) {
        strokes.push_back(std::move(*stroke));
        continue;
      }
      auto kc = borrow(sym, borrowed, strokes);
      if (!kc) return false;
      // Clients turn the lower-case keysym of a borrowed keycode to upper case under Caps Lock.
      const bool caps_lock_changes_it = (st.locked_mods & LockMask) && xkb_keysym_to_upper(sym) != sym;
      strokes.push_back({*kc, {}, caps_lock_changes_it});
    }
    for (const Stroke& s : strokes) tap(s);
    return true;
  }

  // The layout's character map: the character each keycode types at its first level, the
  // highest keycode winning. Built once per layout name.
  const std::map<char32_t, KeyCode>* layout_map() {
    xkb_keymap* map = current_keymap();
    if (!map) return nullptr;
    const XkbStateRec st = state();
    const char* name = xkb_keymap_layout_get_name(map, st.group);
    if (!name) return nullptr;
    auto [it, created] = layout_maps.try_emplace(name);
    if (created) {
      ZLOG_INFO(kTarget, "Create keyboard map for {}", name);
      for (int kc = min_keycode; kc <= max_keycode; ++kc) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(map, kc, st.group, 0, &syms) < 1) continue;
        if (char32_t c = xkb_keysym_to_utf32(syms[0])) it->second[c] = static_cast<KeyCode>(kc);
      }
    }
    return &it->second;
  }

  std::optional<KeyCode> keycode_for_char(char32_t c) {
    const bool fixed = (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == U'/' || c == U'=';
    if (!fixed && dpy) {
      if (const auto* map = layout_map()) {
        if (auto it = map->find(c); it != map->end()) return it->second;
      }
    }
    return x11_keycode_for_char(c);
  }

  std::optional<KeyCode> keycode_for_key(const Key& key) {
    if (key.variant == Key::Layout) return keycode_for_char(key.character);
    return x11_keycode_for_key(key);
  }

  struct Rect {
    std::int64_t x, y, w, h;
  };
  // The primary RandR monitor (the first one when none is primary; the screen without RandR).
  Rect main_display() const {
    const Window root = DefaultRootWindow(dpy);
    Rect r{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    int n = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &n)) {
      if (n > 0) {
        const XRRMonitorInfo* m = &monitors[0];
        for (int i = 0; i < n; ++i) {
          if (monitors[i].primary) m = &monitors[i];
        }
        r = {m->x, m->y, m->width, m->height};
      }
      XRRFreeMonitors(monitors);
    }
    return r;
  }

  void scroll(std::int64_t clicks, unsigned negative_button, unsigned positive_button) {
    const unsigned button = clicks < 0 ? negative_button : positive_button;
    for (std::int64_t i = 0, n = clicks < 0 ? -clicks : clicks; i < n; ++i) {
      XTestFakeButtonEvent(dpy, button, True, CurrentTime);
      XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    }
    XFlush(dpy);
  }

  // Wheel clicks for an amount: a wheel gives one per unit; trackpad pixels add up until they
  // make a click, the rest carried to the next amount.
  static std::int64_t clicks(std::int32_t amount, bool precise, std::int64_t& carried) {
    if (!precise) return amount;
    carried += amount;
    const std::int64_t n = carried / kPixelsPerWheelClick;
    carried -= n * kPixelsPerWheelClick;
    return n;
  }
};

Keyjet::Keyjet() : impl_(std::make_unique<Impl>()) {}
Keyjet::~Keyjet() = default;

std::unique_ptr<Keyjet> Keyjet::create() {
  std::unique_ptr<Keyjet> k(new Keyjet());
  Impl& x = *k->impl_;
  x.dpy = grabix::open_connection();
  if (!x.dpy) {
    ZLOG_WARN(kTarget, "Cannot open the X display; input injection is off");
    return k;
  }
  XDisplayKeycodes(x.dpy, &x.min_keycode, &x.max_keycode);
  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  int event_base = 0;
  if (XkbQueryExtension(x.dpy, &opcode, &event_base, &error, &major, &minor)) {
    x.xkb_event_type = event_base;
    XkbSelectEvents(x.dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  }
  x.xcb = xcb_connect(nullptr, nullptr);
  std::uint16_t xkb_major = 0, xkb_minor = 0;
  std::uint8_t base_event = 0, base_error = 0;
  if (xcb_connection_has_error(x.xcb) ||
      !xkb_x11_setup_xkb_extension(x.xcb, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &xkb_major, &xkb_minor, &base_event,
                                   &base_error) ||
      (x.device = xkb_x11_get_core_keyboard_device_id(x.xcb)) < 0 ||
      !(x.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS))) {
    ZLOG_WARN(kTarget, "Cannot read the X keymap; characters are typed at their US positions");
    xcb_disconnect(x.xcb);
    x.xcb = nullptr;
  }
  return k;
}

std::optional<InputError> Keyjet::press_key(const Key& key) {
  Impl& x = *impl_;
  auto kc = x.keycode_for_key(key);
  if (!kc || (x.dpy && !x.valid(*kc))) return InputError{};
  if (!x.dpy) return std::nullopt;
  const auto mods = ignore_modifier_flags ? std::vector<KeyCode>{} : x.missing_modifiers(modifier_flags);
  for (KeyCode m : mods) x.fake_key(m, true);
  x.fake_key(*kc, true);
  for (auto m = mods.rbegin(); m != mods.rend(); ++m) x.fake_key(*m, false);
  XFlush(x.dpy);
  return std::nullopt;
}

void Keyjet::release_key(const Key& key) {
  Impl& x = *impl_;
  auto kc = x.keycode_for_key(key);
  if (!kc) return report(kKeyUpNoKeycode);
  if (!x.dpy) return report(kKeyUpNoSource);
  if (!x.valid(*kc)) return report(kKeyUpNoEvent);
  x.fake_key(*kc, false);
  XFlush(x.dpy);
}

void Keyjet::type_text(std::string_view text) {
  Impl& x = *impl_;
  auto code_points = decode_utf8(text);
  if (!code_points) {
    ZLOG_WARN(kTarget, "Text to type is not UTF-8; nothing typed");
    return;
  }
  // Clusters are taken one at a time from the text: a long text gets no copy per character.
  const std::u32string_view chars = *code_points;
  if (!x.dpy) {
    for (std::size_t begin = 0; begin < chars.size(); begin = cluster_end(chars, begin)) report(kSequenceNoSource);
    return;
  }
  if (chars.empty()) return;
  x.current_keymap();
  const XkbStateRec st = x.state();
  Impl::Borrowed borrowed;
  for (std::size_t begin = 0, end = 0; begin < chars.size() && !g_typing_stopped; begin = end) {
    end = cluster_end(chars, begin);
    if (!x.type_cluster(chars.substr(begin, end - begin), st, borrowed)) report(kSequenceNoEvent);
  }
  x.restore(borrowed);
  XFlush(x.dpy);
}

bool Keyjet::key_is_down(const Key& key) {
  Impl& x = *impl_;
  if (!x.dpy) return false;
  // The locks answer whether they are on.
  if (key.variant == Key::CapsLock) return x.state().locked_mods & LockMask;
  if (key.variant == Key::NumLock) {
    const unsigned mask = XkbKeysymToModifiers(x.dpy, XK_Num_Lock);
    return mask != 0 && (x.state().locked_mods & mask) == mask;
  }
  auto kc = x.keycode_for_key(key);
  if (!kc) return false;
  char keys[32] = {};
  XQueryKeymap(x.dpy, keys);
  return keys[*kc / 8] & (1 << (*kc % 8));
}

void Keyjet::move_pointer_to(std::int32_t px, std::int32_t py) {
  Impl& x = *impl_;
  if (!x.dpy) return;
  // The request carries 16-bit coordinates: a wider value would wrap round to another place
  // instead of stopping at the edge, as the server does with what it can represent.
  auto fit = [](std::int32_t v) {
    return std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
  };
  XTestFakeMotionEvent(x.dpy, -1, fit(px), fit(py), CurrentTime);
  XFlush(x.dpy);
}

void Keyjet::move_pointer_by(std::int32_t dx, std::int32_t dy) {
  Impl& x = *impl_;
  if (!x.dpy) return;
  const Impl::Rect d = x.main_display();
  auto [cx, cy] = pointer_location();
  auto saturate = [](std::int64_t v) {
    return std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  };
  std::int64_t tx = saturate(std::int64_t{cx} + dx) - d.x;
  std::int64_t ty = saturate(std::int64_t{cy} + dy) - d.y;
  // Keep a pointer driven by relative motion away from the edges, where later deltas would be
  // lost: a target near an edge jumps to the centre.
  const std::int64_t margin = std::max<std::int64_t>(std::min(d.w, d.h) / 20, 50);
  if (tx < margin || tx > d.w - margin || ty < margin || ty > d.h - margin) {
    tx = d.w / 2;
    ty = d.h / 2;
  }
  tx = std::clamp<std::int64_t>(tx, 0, std::max<std::int64_t>(d.w - 1, 0));
  ty = std::clamp<std::int64_t>(ty, 0, std::max<std::int64_t>(d.h - 1, 0));
  move_pointer_to(static_cast<std::int32_t>(d.x + tx), static_cast<std::int32_t>(d.y + ty));
}

std::optional<InputError> Keyjet::press_button(MouseButton button) {
  Impl& x = *impl_;
  const auto now = zqh_common::clock().now();
  if (x.last_press_time) {
    const auto elapsed = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *x.last_press_time).count());
    x.click_count = elapsed > x.double_click_interval_ms ? 1 : x.click_count + 1;
  }
  x.last_press_time = now;
  static constexpr unsigned kButtons[] = {1, 2, 3, 8, 9};  // Left, Middle, Right, Back, Forward
  if (button.variant >= std::size(kButtons)) {
    ZLOG_INFO(kTarget, "Unsupported button {}", variant_name(button.variant));
    return std::nullopt;
  }
  if (!x.dpy) return std::nullopt;
  const auto mods = ignore_modifier_flags ? std::vector<KeyCode>{} : x.missing_modifiers(modifier_flags);
  for (KeyCode m : mods) x.fake_key(m, true);
  XTestFakeButtonEvent(x.dpy, kButtons[button.variant], True, CurrentTime);
  for (auto m = mods.rbegin(); m != mods.rend(); ++m) x.fake_key(*m, false);
  XFlush(x.dpy);
  return std::nullopt;
}

void Keyjet::release_button(MouseButton button) {
  Impl& x = *impl_;
  static constexpr unsigned kButtons[] = {1, 2, 3, 8, 9};
  if (button.variant >= std::size(kButtons)) {
    ZLOG_INFO(kTarget, "Unsupported button {}", variant_name(button.variant));
    return;
  }
  if (!x.dpy) return;
  XTestFakeButtonEvent(x.dpy, kButtons[button.variant], False, CurrentTime);
  XFlush(x.dpy);
}

// A negative amount scrolls up (or left), a positive one down (or right).
void Keyjet::scroll_vertical(std::int32_t amount, bool precise) {
  Impl& x = *impl_;
  if (!x.dpy) return;
  x.scroll(Impl::clicks(amount, precise, x.precise_y), 4, 5);
}

void Keyjet::scroll_horizontal(std::int32_t amount, bool precise) {
  Impl& x = *impl_;
  if (!x.dpy) return;
  x.scroll(Impl::clicks(amount, precise, x.precise_x), 6, 7);
}

std::pair<std::int32_t, std::int32_t> Keyjet::pointer_location() {
  Impl& x = *impl_;
  if (!x.dpy) return {0, 0};
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(x.dpy, DefaultRootWindow(x.dpy), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

std::int64_t Keyjet::click_count() const { return impl_->click_count; }

void stop_typing() { g_typing_stopped = true; }

namespace {

std::mutex& shared_mutex() {
  static std::mutex mu;
  return mu;
}

// Never destroyed: at process exit the X server may already be gone, and closing a connection
// to a vanished server ends the process with an error status.
Keyjet& shared_injector_locked() {
  static Keyjet* injector = nullptr;
  if (!injector) injector = Keyjet::create().release();
  return *injector;
}

}  // namespace

void with_shared_injector(const std::function<void(Keyjet&)>& fn) {
  std::lock_guard lock(shared_mutex());
  fn(shared_injector_locked());
}

bool try_with_shared_injector(const std::function<void(Keyjet&)>& fn) {
  std::unique_lock lock(shared_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return false;
  fn(shared_injector_locked());
  return true;
}

}  // namespace keyjet
