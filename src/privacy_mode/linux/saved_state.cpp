#include "src/privacy_mode/linux/saved_state.h"

#include "libs/grabix/src/x11/connection.h"
#include "libs/grabix/src/x11/display_probe.h"
#include "libs/zqh_common/src/config/paths.h"
#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"

#include <X11/Xlib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>

namespace vantor::privacy_mode::linux_x11 {

namespace fs = std::filesystem;

namespace {

auto log() { return zqh_common::log::target("vantor::privacy_mode::linux"); }

nlohmann::json to_json(const SavedState& s) {
  nlohmann::json gamma = nlohmann::json::array();
  for (const auto& g : s.gamma) gamma.push_back({{"crtc", g.crtc}, {"red", g.red}, {"green", g.green}, {"blue", g.blue}});
  return {{"display", s.display}, {"gamma", gamma}, {"disabled_devices", s.disabled_devices}};
}

}  // namespace

std::optional<fs::path> default_state_path() {
  auto dir = zqh_common::config::runtime_dir(::getuid());
  if (!dir) return std::nullopt;
  return *dir / "vantor" / "privacy_mode.json";
}

bool save_state(const fs::path& path, const SavedState& state) {
  if (auto error = zqh_common::config::write_text_file(path, to_json(state).dump())) {
    log()->error("Failed to save the privacy mode state to {}: {}", path.string(), error->message());
    return false;
  }
  return true;
}

std::optional<SavedState> load_state(const fs::path& path) {
  std::string text;
  if (zqh_common::config::read_text_file(path, text)) return std::nullopt;
  try {
    const auto j = nlohmann::json::parse(text);
    SavedState s;
    s.display = j.at("display").get<std::string>();
    for (const auto& g : j.at("gamma")) {
      s.gamma.push_back({g.at("crtc").get<unsigned long>(), g.at("red").get<std::vector<uint16_t>>(),
                         g.at("green").get<std::vector<uint16_t>>(), g.at("blue").get<std::vector<uint16_t>>()});
    }
    s.disabled_devices = j.at("disabled_devices").get<std::vector<int>>();
    return s;
  } catch (const std::exception& e) {
    log()->error("Unreadable privacy mode state {}: {}", path.string(), e.what());
    return std::nullopt;
  }
}

bool restore(::Display* display, InputDevices& devices, const SavedState& state) {
  bool ok = true;
  const auto online = active_crtcs(display);
  for (const auto& g : state.gamma) {
    if (std::find(online.begin(), online.end(), g.crtc) == online.end()) {
      log()->info("CRTC {} no longer active, skipping gamma restore", g.crtc);
      continue;
    }
    if (!restore_gamma(display, g)) {
      log()->error("Failed to restore gamma for CRTC {}", g.crtc);
      ok = false;
    }
  }
  const auto present = devices.list();
  for (int id : state.disabled_devices) {
    const bool exists = std::any_of(present.begin(), present.end(), [id](const auto& d) { return d.id == id; });
    if (!exists) continue;
    if (!devices.set_enabled(id, true)) {
      log()->error("Failed to enable input device {} again", id);
      ok = false;
    }
  }
  return ok;
}

bool restore_leftover_state(const fs::path& path, const InputDevicesFactory& devices) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  auto state = load_state(path);
  if (!state) return false;
  const char* name = state->display.empty() ? nullptr : state->display.c_str();
  // Opening a connection to a display that takes it and never answers would wait for good, and
  // hold every other X connection of the process behind it.
  if (grabix::probe_display(name) == grabix::DisplayAnswer::Silent) {
    log()->error("The X display {} does not answer: its privacy mode state stays for the next start", state->display);
    return false;
  }
  ::Display* display = grabix::open_connection(name);
  if (!display) {
    log()->error("Cannot open display {} to restore privacy mode state", state->display);
    return false;
  }
  auto layer = devices(display);
  const bool ok = restore(display, *layer, *state);
  layer.reset();
  grabix::close_connection(display);
  if (ok) {
    fs::remove(path, ec);
    log()->info("Restored the displays and input devices that privacy mode left behind");
  }
  return ok;
}

}  // namespace vantor::privacy_mode::linux_x11
