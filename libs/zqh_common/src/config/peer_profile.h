#pragma once

// What this machine remembers about one remote peer: one TOML file per peer ID in the
// folder "peers" of the configuration folder. Secrets (the saved password and the options
// "rdp_password", "os-username", "os-password") are encrypted in the file, plain in memory.
// Most defaults follow the user's defaults for new peers (`UserDefaultConfig`).

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "libs/zqh_common/src/config/config.h"

namespace zqh_common::config {

struct Resolution {
  int32_t w = 0;
  int32_t h = 0;
  bool operator==(const Resolution&) const = default;
};

struct PeerInfoSerde {
  std::string username;
  std::string hostname;
  std::string platform;
  bool operator==(const PeerInfoSerde&) const = default;
};

struct TransferSerde {
  std::vector<std::string> write_jobs;
  std::vector<std::string> read_jobs;
  bool operator==(const TransferSerde&) const = default;
};

// (local port, remote host, remote port)
using PortForward = std::tuple<int32_t, std::string, int32_t>;
using Size4 = std::array<int32_t, 4>;

struct PeerProfile {
  Bytes password;
  std::string trusted_device_v2;
  Size4 size{};
  Size4 size_ft{};
  Size4 size_pf{};
  std::string view_style;
  std::string scroll_style;
  int32_t edge_scroll_edge_thickness = 100;
  std::string image_quality;
  std::vector<int32_t> custom_image_quality;
  bool show_remote_cursor = false;
  bool lock_after_session_end = false;
  bool terminal_persistent = false;
  bool privacy_mode = false;
  bool allow_swap_key = false;
  std::vector<PortForward> port_forwards;
  int32_t direct_failures = 0;
  bool disable_audio = false;
  bool disable_clipboard = false;
  bool enable_file_copy_paste = false;
  bool show_quality_monitor = false;
  bool follow_remote_cursor = false;
  bool follow_remote_window = false;
  std::string keyboard_mode;
  bool view_only = false;
  bool show_my_cursor = false;
  bool sync_init_clipboard = false;
  std::string reverse_mouse_wheel;
  std::string displays_as_individual_windows;
  std::string use_all_my_displays_for_the_remote_session;
  int32_t trackpad_speed = 100;
  std::map<std::string, Resolution> custom_resolutions;
  OptionMap options;
  OptionMap ui_options;
  PeerInfoSerde info;
  TransferSerde transfer;

  bool operator==(const PeerProfile&) const = default;

  // The profile of a peer without a usable file, from the user defaults of this moment.
  static PeerProfile default_profile();
  static std::vector<int32_t> default_custom_image_quality();

  static std::optional<PeerProfile> read_toml(std::string_view text, std::string& error);
  static std::string write_toml(const PeerProfile& profile);
  // The form the UI gets: the file's fields in order, without the saved password and the
  // trusted-device credential.
  nlohmann::json to_ui_json() const;

  // Storage.
  static std::filesystem::path path(const std::string& id);
  static PeerProfile load(const std::string& id);
  static void store(const PeerProfile& profile, const std::string& id);
  static void write_merged(const PeerProfile& profile, const std::string& id);
  static void remove(const std::string& id);
  static bool exists(const std::string& id);
  static Result<std::string> get_trusted_device_v2(const std::string& id);
  static Outcome set_trusted_device_v2(const std::string& id, const std::string& credential,
                                      const PeerInfoSerde& info);

  struct FileEntry {
    std::string id;
    std::chrono::system_clock::time_point modified;
    std::filesystem::path path;
  };
  struct LoadedPeer;
  static std::vector<FileEntry> peer_files(const std::optional<std::vector<std::string>>& filter);
  static std::pair<std::vector<LoadedPeer>, size_t> load_batch(
      const std::vector<FileEntry>& entries, size_t from, std::optional<size_t> end);
  static std::vector<LoadedPeer> peers(const std::optional<std::vector<std::string>>& filter);

  // Whether the profile holds anything the user set (settings or a saved password).
  bool holds_user_data() const;
};

struct PeerProfile::LoadedPeer {
  std::string id;
  std::chrono::system_clock::time_point modified;
  PeerProfile profile;
};

// The IDs whose profile was written since the last call; empties the set.
std::set<std::string> take_new_stored_peers();

}  // namespace zqh_common::config
