#include "src/core_main/core_main.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "service/service_ipc.h"
#include "src/common/builtin_config.h"
#include "src/common/crash_handler.h"
#include "src/common/http.h"
#include "src/common/process.h"
#include "src/common/translate.h"
#include "src/common/utils.h"
#include "src/core_main/assign.h"
#include "src/core_main/import_config.h"
#include "src/custom_server.h"
#include "src/ipc/client.h"
#include "src/ipc/connection.h"
#include "src/ipc/password.h"
#include "src/manual_update/sidecar.h"
#include "src/platform/linux/installation.h"
#include "src/platform/linux/update.h"
#include "src/platform/linux/update_temp.h"
#include "src/server/connection/cm_link.h"
#include "src/server/input_service/modifiers.h"
#include "src/server/server_start.h"
#include "src/trusted_devices/ipc_rules.h"
#include "src/ui_cm_interface/cm_ipc.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_interface/deploy.h"
#include "src/update_hash/update_hash.h"
#include "src/version.h"
#include "src/whiteboard/client.h"
#include "src/whiteboard/overlay.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace vantor::core_main {
namespace {

using zqh_common::Error;
using zqh_common::Result;

constexpr std::array<std::string_view, 8> kConnectLike = {"--connect",  "--file-transfer",  "--view-camera",
                                                          "--port-forward", "--terminal", "--terminal-admin",
                                                          "--rdp",      "--play"};

bool is_connect_like(std::string_view arg) {
  return std::find(kConnectLike.begin(), kConnectLike.end(), arg) != kConnectLike.end();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Everything but unreserved characters as %XX, so no value can add a parameter or a path part.
std::string percent_encode(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

// --- one-shot commands ---

bool cli_settings_disabled() {
  namespace cfg = zqh_common::config;
  const std::string key = "allow-command-line-settings-when-settings-disabled";
  return cfg::is_hard_option_yes("disable-settings") &&
         !cfg::option_value_to_bool(key, cfg::BUILTIN_SETTINGS.get(key).value_or(""));
}

bool is_root_user() { return common::get_os_username() == "root"; }

// The privilege gate; prints its refusal.
bool privileged() {
  if (platform::is_installed() && is_root_user()) return true;
  std::cout << "Installation and administrative privileges required!\n";
  return false;
}

void print_result(const Result<void>& result) {
  if (result) {
    std::cout << "Done!\n";
  } else {
    std::cout << result.error().message << "\n";
  }
}

constexpr std::string_view kUpdateUsage =
    "Usage: --update [update.tar.zst --metadata vantor-update.json --signature vantor-update.json.sig]";

LaunchResult failed(std::string text) {
  LaunchResult result;
  result.kind = LaunchResult::Failed;
  result.error = std::move(text);
  return result;
}

LaunchResult start_ui() {
  LaunchResult result;
  result.kind = LaunchResult::StartUi;
  return result;
}

LaunchResult run_update(const std::vector<std::string>& args) {
  auto& installer = update_installer();
  if (args.size() == 1) {
    std::cout << "Starting update process..." << std::endl;
    zqh_common::log::target("vantor::manual_update")->info("Starting update process...");
    auto result = installer.update_from_current_tree();
    if (!result) return failed(result.error().message);
    std::cout << common::translate("Updated successfully!") << "\n";
    zqh_common::log::target("vantor::manual_update")->info("Updated successfully!");
    return {};
  }
  if (args.size() == 2 && ends_with(args[1], ".tar.zst")) {
    // Only a package that travels with signed metadata is installed.
    return failed("an update package installs only with its signed metadata: " + std::string(kUpdateUsage));
  }
  if (args.size() != 6 || !ends_with(args[1], ".tar.zst") || args[2] != "--metadata" || args[4] != "--signature") {
    return failed(std::string(kUpdateUsage));
  }
  const std::string& package = args[1];
  const std::string file_name = std::filesystem::path(package).filename().string();
  if (file_name.empty()) return failed("invalid update package file name");
  auto metadata = manual_update::read_update_sidecar(args[3]);
  if (!metadata) return failed(metadata.error().message);
  auto signature = manual_update::read_update_sidecar(args[5]);
  if (!signature) return failed(signature.error().message);
  update_hash::UpdateExpectation expected{file_name, common::get_app_identifier(), "linux", "x86_64", "tar.zst"};
  auto verified = update_hash::verify_update_metadata(*metadata, *signature, expected);
  if (!verified) return failed(verified.error().message);
  std::cout << "Updating from package verified by signed metadata: " << package << std::endl;
  auto result = installer.update_from_verified_package(package, verified->sha256, verified->size);
  if (!result) return failed(result.error().message);
  std::cout << "Verified update process started\n";
  return {};
}

LaunchResult run_assign(const std::vector<std::string>& args) {
  if (zqh_common::config::Config::no_register_device()) {
    std::cout << "Cannot assign an unregistrable device!\n";
    return {};
  }
  if (!privileged()) return {};
  const std::string uuid = zqh_common::password_security::base64_encode(zqh_common::get_machine_uid());
  auto request = assign_request(args, ipc::get_id(), uuid);
  if (auto* refusal = std::get_if<std::string>(&request)) {
    std::cout << *refusal << "\n";
    return {};
  }
  const auto& assign = std::get<AssignRequest>(request);
  const std::string api = ui_interface::api_url("");
  if (api.empty()) {
    std::cout << common::translate("api_server_empty_tip") << "\n";
    return {};
  }
  auto answer = ipc::run_blocking(
      common::post_request_with_status(api + "/api/devices/cli", assign.body, "Authorization: Bearer " + assign.token));
  if (!answer) {
    std::cout << answer.error().message << "\n";
    return {};
  }
  const auto& [status, body] = *answer;
  if (!body.empty()) {
    std::cout << body << "\n";
  } else if (status >= 200 && status < 300) {
    std::cout << "Done!\n";
  } else {
    // A refusal without a word (a rejected token, say) is not a done assignment.
    std::cout << "The API server refused the request (HTTP status " << status << ")\n";
  }
  return {};
}

LaunchResult run_deploy(const std::vector<std::string>& args) {
  if (zqh_common::config::Config::no_register_device()) {
    std::cout << "Cannot deploy an unregistrable device!\n";
    return {};
  }
  if (zqh_common::config::is_outgoing_only()) {
    std::cout << "Cannot deploy Outgoing-only clients.\n";
    return {};
  }
  if (!privileged()) return {};
  auto token = std::find(args.begin(), args.end(), "--token");
  if (token == args.end() || token + 1 == args.end()) {
    std::cout << "--token is required!\n";
    return {};
  }
  std::optional<std::string> id;
  if (auto it = std::find(args.begin(), args.end(), "--id"); it != args.end() && it + 1 != args.end() && !(it + 1)->empty()) {
    id = *(it + 1);
  }
  // The answer decides the exit status.
  struct Shown {
    std::string text;
    int status;
  };
  const Shown shown = std::visit(
      [](const auto& outcome) -> Shown {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, ui_interface::Deployed>) return {"Device deployed.", 0};
        else if constexpr (std::is_same_v<T, ui_interface::NotEnabled>) return {"Server does not require deployment.", 3};
        else if constexpr (std::is_same_v<T, ui_interface::InvalidInput>) return {"Invalid input.", 5};
        else if constexpr (std::is_same_v<T, ui_interface::IdTaken>)
          return {"Id `" + outcome.id + "` is already used by another machine on the server.", 6};
        else return {outcome.message, 1};
      },
      ui_interface::deploy(*(token + 1), id));
  std::cout << shown.text << std::endl;
  LaunchResult result;
  result.exit_code = shown.status;
  return result;
}

// Nothing when `command` is not a one-shot command.
std::optional<LaunchResult> run_command(const std::vector<std::string>& args) {
  namespace cfg = zqh_common::config;
  const std::string& command = args[0];
  const bool one_operand = args.size() == 2;
  if (command == "--get-id") {
    std::cout << ipc::get_id() << "\n";
    return LaunchResult{};
  }
  if (command == "--password") {
    if (cli_settings_disabled()) {
      std::cout << "Settings are disabled!\n";
    } else if (cfg::Config::is_disable_change_permanent_password()) {
      std::cout << "Changing permanent password is disabled!\n";
    } else if (one_operand && privileged()) {
      print_result(ipc::set_permanent_password(args[1]));
    }
    return LaunchResult{};
  }
  if (command == "--set-unlock-pin") {
    if (cfg::Config::is_disable_unlock_pin()) {
      std::cout << "Unlock PIN is disabled!\n";
    } else if (one_operand && privileged()) {
      print_result(ipc::set_unlock_pin(args[1], false));
    }
    return LaunchResult{};
  }
  if (command == "--option") {
    if (cli_settings_disabled()) {
      std::cout << "Settings are disabled!\n";
    } else if ((args.size() == 2 || args.size() == 3) && privileged()) {
      if (args.size() == 2) {
        auto options = ipc::get_options();
        auto it = options.find(args[1]);
        std::cout << (it == options.end() ? std::string() : it->second) << "\n";
      } else if (auto set = ipc::set_option(args[1], args[2]); !set) {
        std::cout << set.error().message << "\n";
      }
    }
    return LaunchResult{};
  }
  if (command == "--remove") {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(args[1], ec))) {
      std::filesystem::remove(args[1], ec);
    }
    return LaunchResult{};
  }
  if (command == "--update") return run_update(args);
  if (command == "--config") {
    if (one_operand && privileged()) {
      custom_server::apply_custom_server_text(args[1], [](const std::string& key, const std::string& value) {
        // As any option change of this process: a failed push to the service is not reported.
        (void)ui_ffi::ops::main_set_option(key, value);
      });
    }
    return LaunchResult{};
  }
  if (command == "--import-config") {
    if (one_operand) {
      std::error_code ec;
      const auto path = args[1].starts_with('/') ? std::filesystem::path(args[1])
                                                 : std::filesystem::current_path(ec) / args[1];
      if (ec) {
        std::cout << "Failed to read the current directory: " << ec.message() << "\n";
      } else {
        import_config(path.string());
      }
    }
    return LaunchResult{};
  }
  if (command == "--assign") return run_assign(args);
  if (command == "--deploy") return run_deploy(args);
  if (command == "--set-id") {
    if (cli_settings_disabled()) {
      std::cout << "Settings are disabled!\n";
    } else if (cfg::Config::is_disable_change_id()) {
      std::cout << "Changing ID is disabled!\n";
    } else if (one_operand && privileged()) {
      const std::string error = ui_ffi::change_id(args[1], ipc::get_id());
      std::cout << (error.empty() ? std::string("Done!") : error) << "\n";
    }
    return LaunchResult{};
  }
  return std::nullopt;
}

}  // namespace

WorkingArgs preprocess_args(const std::vector<std::string>& args, bool disable_installation) {
  WorkingArgs out;
  for (const auto& arg : args) {
    if (is_connect_like(arg)) out.connect_like = true;
    if (arg == "--no-server") {
      out.no_server = true;
      continue;
    }
    if (arg == "--elevate" || arg == "--run-as-system" || arg == "--quick_support") continue;
    out.args.push_back(arg);
  }
  auto slot = std::find(out.args.begin(), out.args.end(), "--qv-slot");
  if (slot != out.args.end()) out.args.erase(slot, std::min(slot + 2, out.args.end()));
  if (std::find(out.args.begin(), out.args.end(), "--noinstall") != out.args.end()) out.args.clear();
  if (disable_installation) std::erase(out.args, "--install");
  return out;
}

std::optional<std::string> connect_link(const std::vector<std::string>& args, const std::string& prefix,
                                        const std::string& app_lower) {
  std::string action, peer;
  bool has_action = false, has_peer = false;
  std::vector<std::string> params;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (is_connect_like(arg)) {
      action = arg.substr(2);
      has_action = true;
      has_peer = i + 1 < args.size();
      if (has_peer) peer = args[++i];
    } else if (arg == "--password" || arg == "--switch_uuid") {
      if (i + 1 < args.size()) params.push_back(arg.substr(2) + "=" + percent_encode(args[++i]));
    } else if (arg == "--relay") {
      params.push_back("relay=true");
    } else if (arg == "--request-approval") {
      params.push_back("request-approval=true");
    }
  }
  if (!has_action || !has_peer) return std::nullopt;
  std::string id = peer;
  const std::string suffix = "." + app_lower;
  if (ends_with(id, suffix)) {
    for (size_t pos; (pos = id.find(suffix)) != std::string::npos;) id.erase(pos, suffix.size());
  }
  std::string link = prefix + action + "/" + percent_encode(id);
  for (size_t i = 0; i < params.size(); ++i) link += (i == 0 ? "?" : "&") + params[i];
  return link;
}

namespace {

std::string base_role_name(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.size() >= 30 && arg.starts_with("--portable-service-shmem-name=")) return "portable-service";
  }
  if (!args.empty() && args[0].size() >= 2 && args[0].starts_with("--")) {
    std::string role = args[0];
    for (size_t pos; (pos = role.find("--")) != std::string::npos;) role.erase(pos, 2);
    if (!role.empty()) return role;
  }
  return "";
}

}  // namespace

std::string role_name(const std::vector<std::string>& args, const std::optional<std::string>& instance_slot) {
  std::string role = base_role_name(args);
  if (instance_slot) role += "-" + *instance_slot;
  return role;
}

bool is_bare_link_prefix(const std::string& arg, const std::string& prefix) {
  return arg.starts_with(prefix) &&
         std::all_of(arg.begin() + static_cast<long>(prefix.size()), arg.end(), [](char c) { return c == '/'; });
}

std::string build_date() {
  // __DATE__ is "Mmm dd yyyy", __TIME__ "hh:mm:ss".
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string_view date = __DATE__, time = __TIME__;
  const int month = static_cast<int>(kMonths.find(date.substr(0, 3)) / 3) + 1;
  const std::string day(date.substr(4, 2));
  char out[32];
  std::snprintf(out, sizeof out, "%s-%02d-%02d %s", std::string(date.substr(7, 4)).c_str(), month,
                std::stoi(day), std::string(time.substr(0, 5)).c_str());
  return out;
}

namespace {

TrayPreparation& tray() {
  static TrayPreparation prepare;
  return prepare;
}

// What runs the tray's loop; empty without a tray.
std::function<void()> prepare_tray() { return tray() ? tray()() : std::function<void()>(); }

}  // namespace

void set_tray(TrayPreparation prepare) { tray() = std::move(prepare); }

void run_server_mode() {
  zqh_common::log::target("vantor::core_main")->info("start --server with user {}", common::get_os_username());
  // The allocator gives every thread that allocates an arena of its own, up to eight per core,
  // and each keeps free memory of its own: the server's seventy-odd threads held megabytes in
  // arenas of a few hundred kilobytes each. Eight arenas serve them; fewer make the encoder's
  // threads and the connections' wait on each other's allocations.
  mallopt(M_ARENA_MAX, 8);
  // Incoming connections are shown to the local user by the connection manager.
  server::install_cm_link();
  // Option, password and salt changes keep the trusted-device grants in line.
  trusted_devices::install_ipc_rules();
  // Peers that show their pointer get a whiteboard overlay from this process.
  whiteboard::set_enabled(true);
  // The tray's toolkit takes the X connection before the server's threads do.
  const auto tray_loop = prepare_tray();
  std::thread server([] { server::start_server(true, false); });
  if (tray_loop) tray_loop();
  server.join();
}

UpdateInstaller& update_installer() {
  static UpdateInstaller installer{platform::update_from_current_tree,
                                   [](const std::string& path, const std::string& sha256, uint64_t size) {
                                     return platform::update_from_verified_package(path, sha256, size);
                                   }};
  return installer;
}

std::function<void(bool no_server)>& connection_starter() {
  static std::function<void(bool)> start = [](bool no_server) { server::start_ui_server_thread(no_server); };
  return start;
}

void run_cm_without_window() { ui_cm_interface::run_cm(); }

LaunchResult core_main(const std::vector<std::string>& argv) {
  // The slot comes from the arguments as given: their pre-processing drops the flag.
  if (auto slot = common::instance_slot_of(argv)) zqh_common::config::set_instance_slot(*slot);
  // Before anything reads an option, in every mode.
  common::apply_custom_client_config();
  // Downloaded updates are installed by the platform layer in every process that may fetch one.
  platform::register_update_installer();
  auto working = preprocess_args(argv, false);
  // A crash lets go of the modifier keys this process may have pressed on the user's behalf.
  common::install_crash_handler(server::input_service::release_modifier_keys);
  if (working.connect_like) {
    std::string app = common::get_app_name();
    std::transform(app.begin(), app.end(), app.begin(), [](unsigned char c) { return std::tolower(c); });
    auto link = connect_link(argv, common::get_uri_prefix(), app);
    if (!link) return {};
    // No running UI: this process becomes it.
    if (ipc::send_url_scheme(*link)) return {};
    return start_ui();
  }
  if (zqh_common::config::is_hard_option_yes("disable-installation")) std::erase(working.args, "--install");
  auto& args = working.args;
  if (!args.empty() && args[0] == "--version") {
    std::cout << version() << "\n";
    return {};
  }
  if (!args.empty() && args[0] == "--build-date") {
    std::cout << build_date() << "\n";
    return {};
  }
  zqh_common::log::init_log_once(role_name(args, zqh_common::config::get_instance_slot()));
  // The shared helpers reach the "--server" process (and the UI's "_url") over IPC.
  ipc::install_ipc_services();
  // An empty first argument is what the hand-off of an empty link (the tray's "Open", a click on
  // the icon) starts when no UI runs: a plain launch, whose window needs the server link.
  if (args.empty() || args[0].empty() || is_bare_link_prefix(args[0], common::get_uri_prefix())) {
    // Earlier updates may have left temporary folders of this user behind.
    platform::remove_stale_update_dirs();
    connection_starter()(working.no_server);
    return start_ui();
  }
  const std::string& first = args[0];
  static constexpr std::array<std::string_view, 8> kUserServerCommands = {
      "--get-id", "--set-id", "--config", "--option", "--assign", "--deploy", "--set-unlock-pin", "--password"};
  const bool user_server = platform::is_installed() && is_root_user() &&
                           std::find(kUserServerCommands.begin(), kUserServerCommands.end(), first) !=
                               kUserServerCommands.end();
  ipc::UseUserServerIpc scope(user_server ? true : ipc::use_user_server_ipc());
  if (first == "--server") {
    run_server_mode();
    return {};
  }
  if (first == "--tray") {
    // One tray per user.
    if (common::is_process_running("--tray", true)) return {};
    if (const auto tray_loop = prepare_tray()) tray_loop();
    return {};
  }
  if (first == "--cm") {
    // The watcher's link to the "--server" process: the manager ends when that process goes.
    ui_ffi::SERVER_STATUS_SENDER->ensure_watcher();
    // The UI shows the manager of this user's incoming connections and starts its IPC server.
    return start_ui();
  }
  if (first == "--service") {
    zqh_common::log::target("vantor::core_main")->info("start --service");
    // The root side's channel, as the service program serves it; a channel that cannot be
    // served has its error line.
    (void)service::run_service_ipc();
    return {};
  }
  if (first == "--whiteboard") {
    const int code = whiteboard::run_overlay();
    // The overlay's IPC thread may still hold its runtime: end without running static destructors.
    spdlog::shutdown();
    std::_Exit(code);
  }
  if (first == "--remove" && args.size() != 2) return start_ui();
  if (auto result = run_command(args)) return *result;
  if (first == "--install-service") {
    // Only looks: the units are installed from the UI, behind the administrator prompt.
    zqh_common::log::target("vantor::core_main")->info("start --install-service");
    (void)platform::is_installed_daemon(false);
    return {};
  }
  if (first == "--uninstall-service") {
    zqh_common::log::target("vantor::core_main")->info("start --uninstall-service");
    (void)platform::request_uninstall_service(false, true);
    return {};
  }
  if (first == "-gtk-sudo" || first == "--terminal-helper" || first == "--check-hwcodec-config") return {};
  return start_ui();
}

}  // namespace vantor::core_main
