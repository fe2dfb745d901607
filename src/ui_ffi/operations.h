#pragma once

// The one table of the UI's operations: style, name, result type and the wire type and name of
// each argument. It generates the "wire_" exports (exports.cpp), the declarations of their
// bodies (namespace ops, below), the export block of vantor_wire.h and the export list.
//   OP(style, name, result, (ArgWireType, arg_name)...)
// Styles: sync (WireSyncReturn), async (reply port first), ordered (async, run one at a time in
// call order), keyed (async, run one at a time in call order among the calls with the same first
// argument), stream (reply port first; the body receives the PortSink first and posts items to
// it).

#include "src/ui_ffi/call_frame.h"

#include <boost/preprocessor/comma_if.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#define VANTOR_WIRE_OPERATIONS(OP)                                                                                   \
  /* registry, streams and lifecycle */                                                                              \
  OP(stream, start_global_event_stream, void, (String, app_type))                                                    \
  OP(async, stop_global_event_stream, void, (String, app_type))                                                      \
  OP(sync, session_add_sync, std::string, (SessionId, session_id), (String, id), (Bool, is_file_transfer),           \
     (Bool, is_view_camera), (Bool, is_port_forward), (Bool, is_rdp), (Bool, is_terminal), (String, switch_uuid),    \
     (Bool, force_relay), (String, password), (Bool, is_shared_password), (OptString, conn_token),                   \
     (String, login_method))                                                                                         \
  OP(sync, session_add_existed_sync, std::string, (String, id), (SessionId, session_id), (I32List, displays),        \
     (Bool, is_view_camera))                                                                                         \
  OP(stream, session_start, void, (SessionId, session_id), (String, id))                                             \
  OP(stream, session_start_with_displays, void, (SessionId, session_id), (String, id), (I32List, displays))          \
  OP(sync, peer_get_sessions_count, uint64_t, (String, id), (I32, conn_type))                                        \
  OP(async, set_cur_session_id, void, (SessionId, session_id))                                                       \
  OP(sync, will_session_close_close_session, bool, (SessionId, session_id))                                          \
  OP(sync, session_is_multi_ui_session, bool, (SessionId, session_id))                                               \
  OP(async, session_close, void, (SessionId, session_id))                                                            \
  /* login */                                                                                                        \
  OP(async, session_login, void, (SessionId, session_id), (String, os_username), (String, os_password),              \
     (String, password), (Bool, remember))                                                                           \
  OP(async, session_send2fa, void, (SessionId, session_id), (String, code), (Bool, trust_this_device))               \
  OP(sync, session_get_enable_trusted_devices, bool, (SessionId, session_id))                                        \
  OP(sync, session_get_conn_session_id, std::string, (SessionId, session_id))                                        \
  OP(async, session_get_remember, std::optional<bool>, (SessionId, session_id))                                      \
  OP(sync, session_get_conn_token, std::optional<std::string>, (SessionId, session_id))                              \
  /* account, address book and two-factor */ \
  /* saves and clears of the caches reach their write queue in call order */ \
  OP(ordered, main_save_ab, void, (String, json)) \
  OP(ordered, main_clear_ab, void) \
  OP(async, main_load_ab, std::string) \
  OP(ordered, main_save_group, void, (String, json)) \
  OP(ordered, main_clear_group, void) \
  OP(async, main_load_group, std::string) \
  OP(async, main_wol, void, (String, id)) \
  OP(async, query_onlines, void, (StringList, ids)) \
  OP(async, main_generate2fa, std::string) \
  OP(async, main_verify2fa, bool, (String, code)) \
  OP(sync, main_has_valid_2fa_sync, bool) \
  OP(async, main_verify_bot, std::string, (String, token)) \
  OP(sync, main_has_valid_bot_sync, bool) \
  OP(async, main_get_trusted_devices, std::string) \
  OP(async, main_remove_trusted_devices, void, (String, json)) \
  OP(async, main_renew_trusted_devices, void, (String, json)) \
  OP(async, main_clear_trusted_devices, void) \
  OP(async, main_account_auth, void, (String, op), (Bool, remember_me)) \
  OP(async, main_account_auth_cancel, void) \
  OP(async, main_account_auth_result, std::string) \
  /* displays, frames and cursor */                                                                                  \
  OP(ordered, session_switch_display, void, (Bool, is_desktop), (SessionId, session_id), (I32List, value))           \
  OP(ordered, session_set_size, void, (SessionId, session_id), (U64, display), (U64, width), (U64, height))          \
  OP(async, session_change_resolution, void, (SessionId, session_id), (I32, display), (I32, width), (I32, height))  \
  OP(async, session_refresh, void, (SessionId, session_id), (U64, display))                                          \
  OP(async, session_request_new_display_init_msgs, void, (SessionId, session_id), (U64, display))                    \
  OP(sync, session_get_rgba_size, uint64_t, (SessionId, session_id), (U64, display))                                 \
  OP(sync, session_next_rgba, void, (SessionId, session_id), (U64, display))                                         \
  OP(sync, session_register_pixelbuffer_texture, void, (SessionId, session_id), (U64, display), (U64, ptr))          \
  OP(sync, session_register_gpu_texture, void, (SessionId, session_id), (U64, display), (U64, ptr))                  \
  OP(sync, get_next_texture_key, int32_t)                                                                            \
  OP(async, session_on_waiting_for_image_dialog_show, void, (SessionId, session_id))                                 \
  OP(async, session_get_cursor_shape, ::vantor::ui_ffi::Value, (SessionId, session_id), (String, id))               \
  /* actions and queries */                                                                                          \
  OP(async, session_take_screenshot, void, (SessionId, session_id), (U64, display))                                  \
  OP(async, session_handle_screenshot, std::string, (SessionId, session_id), (String, action))                       \
  OP(async, session_record_screen, void, (SessionId, session_id), (Bool, start))                                     \
  OP(sync, session_get_is_recording, bool, (SessionId, session_id))                                                  \
  OP(async, session_toggle_privacy_mode, void, (SessionId, session_id), (String, impl_key), (Bool, on))              \
  OP(async, session_restart_remote_device, void, (SessionId, session_id))                                            \
  OP(async, session_switch_sides, void, (SessionId, session_id))                                                     \
  OP(async, session_send_selected_session_id, void, (SessionId, session_id), (String, sid))                         \
  OP(async, session_change_prefer_codec, void, (SessionId, session_id))                                              \
  OP(async, session_get_platform, std::string, (SessionId, session_id), (Bool, is_remote))                           \
  OP(async, host_stop_system_key_propagate, void, (Bool, stopped))                                                   \
  /* translation */ \
  OP(sync, translate, std::string, (String, name), (String, locale)) \
  OP(async, main_get_langs, std::string) \
  /* input */                                                                                                        \
  OP(ordered, session_input_key, void, (SessionId, session_id), (String, name), (Bool, down), (Bool, press),           \
     (Bool, alt), (Bool, ctrl), (Bool, shift), (Bool, command))                                                      \
  OP(ordered, session_input_string, void, (SessionId, session_id), (String, value))                                    \
  OP(ordered, session_send_mouse, void, (SessionId, session_id), (String, msg))                                        \
  OP(ordered, session_lock_screen, void, (SessionId, session_id))                                                    \
  OP(ordered, session_ctrl_alt_del, void, (SessionId, session_id))                                                   \
  OP(ordered, session_send_chat, void, (SessionId, session_id), (String, text))                                      \
  /* session input and bodies of their own, more */                                                                  \
  OP(ordered, session_handle_ui_key_event, void, (SessionId, session_id), (String, character), (I32, usb_hid),         \
     (I32, lock_modes), (Bool, down_or_up))                                                                          \
  OP(ordered, session_handle_ui_raw_key_event, void, (SessionId, session_id), (String, name), (I32, platform_code),    \
     (I32, position_code), (I32, lock_modes), (Bool, down_or_up))                                                    \
  OP(sync, session_enter_or_leave, void, (SessionId, session_id), (Bool, enter))                                     \
  OP(ordered, session_send_pointer, void, (SessionId, session_id), (String, msg))                                      \
  OP(async, session_elevate_direct, void, (SessionId, session_id))                                                   \
  OP(async, session_elevate_with_logon, void, (SessionId, session_id), (String, username), (String, password))       \
  OP(async, session_new_rdp, void, (SessionId, session_id))                                                          \
  OP(async, session_alternative_codecs, std::string, (SessionId, session_id))                                        \
  /* session bodies of their own */                                                                                  \
  OP(sync, session_set_common, void, (SessionId, session_id), (String, key), (String, value))                        \
  OP(sync, session_get_common, std::optional<std::string>, (SessionId, session_id), (String, key), (String, param))  \
  OP(async, session_set_audit_guid, void, (SessionId, session_id), (String, guid))                                   \
  OP(sync, session_get_audit_guid, std::string, (SessionId, session_id))                                             \
  OP(sync, session_get_last_audit_note, std::string, (SessionId, session_id))                                        \
  OP(async, session_toggle_virtual_display, void, (SessionId, session_id), (I32, index), (Bool, on))                 \
  OP(async, session_reconnect, void, (SessionId, session_id), (Bool, force_relay))                                   \
  OP(async, session_send_note, void, (SessionId, session_id), (String, note))                                        \
  OP(async, session_printer_response, void, (SessionId, session_id), (I32, id), (String, path),                      \
     (String, printer_name))                                                                                         \
  OP(async, session_input_os_password, void, (SessionId, session_id), (String, value))                               \
  OP(ordered, session_open_terminal, void, (SessionId, session_id), (I32, terminal_id), (U32, rows), (U32, cols))   \
  OP(ordered, session_send_terminal_input, void, (SessionId, session_id), (I32, terminal_id), (String, data))        \
  OP(ordered, session_resize_terminal, void, (SessionId, session_id), (I32, terminal_id), (U32, rows), (U32, cols)) \
  OP(ordered, session_close_terminal, void, (SessionId, session_id), (I32, terminal_id))                             \
  OP(async, session_request_voice_call, void, (SessionId, session_id))                                               \
  OP(async, session_close_voice_call, void, (SessionId, session_id))                                                 \
  OP(async, session_add_port_forward, void, (SessionId, session_id), (I32, local_port), (String, remote_host),       \
     (I32, remote_port))                                                                                             \
  OP(async, session_remove_port_forward, void, (SessionId, session_id), (I32, local_port)) \
  /* session file transfer */ \
  OP(async, session_read_remote_dir, void, (SessionId, session_id), (String, path), (Bool, include_hidden)) \
  OP(async, session_read_local_dir_sync, std::string, (SessionId, session_id), (String, path), (Bool, show_hidden)) \
  OP(async, session_read_remote_empty_dirs_recursive_sync, void, (SessionId, session_id), (String, path), \
     (Bool, include_hidden)) \
  OP(async, session_read_local_empty_dirs_recursive_sync, std::string, (SessionId, session_id), (String, path), \
     (Bool, include_hidden)) \
  OP(async, session_send_files, void, (SessionId, session_id), (I32, act_id), (String, path), (String, to), \
     (I32, file_num), (Bool, include_hidden), (Bool, is_remote), (Bool, is_dir)) \
  OP(async, session_add_job, void, (SessionId, session_id), (I32, act_id), (String, path), (String, to), \
     (I32, file_num), (Bool, include_hidden), (Bool, is_remote)) \
  OP(async, session_resume_job, void, (SessionId, session_id), (I32, act_id), (Bool, is_remote)) \
  OP(async, session_cancel_job, void, (SessionId, session_id), (I32, act_id)) \
  OP(async, session_set_confirm_override_file, void, (SessionId, session_id), (I32, act_id), (I32, file_num), \
     (Bool, need_override), (Bool, remember), (Bool, is_upload)) \
  OP(async, session_remove_file, void, (SessionId, session_id), (I32, act_id), (String, path), (I32, file_num), \
     (Bool, is_remote)) \
  OP(async, session_read_dir_to_remove_recursive, void, (SessionId, session_id), (I32, act_id), (String, path), \
     (Bool, is_remote), (Bool, show_hidden)) \
  OP(async, session_remove_all_empty_dirs, void, (SessionId, session_id), (I32, act_id), (String, path), \
     (Bool, is_remote)) \
  OP(async, session_create_dir, void, (SessionId, session_id), (I32, act_id), (String, path), (Bool, is_remote)) \
  OP(async, session_rename_file, void, (SessionId, session_id), (I32, act_id), (String, path), (String, new_name), \
     (Bool, is_remote)) \
  OP(async, session_load_last_transfer_jobs, void, (SessionId, session_id)) \
  /* session options and view settings */ \
  OP(async, session_get_toggle_option, std::optional<bool>, (SessionId, session_id), (String, arg)) \
  OP(sync, session_get_toggle_option_sync, bool, (SessionId, session_id), (String, arg)) \
  /* a session's switches reach the peer in the order they were made */ \
  OP(keyed, session_toggle_option, void, (SessionId, session_id), (String, value)) \
  OP(async, session_get_option, std::optional<std::string>, (SessionId, session_id), (String, arg)) \
  OP(async, session_get_peer_option, std::string, (SessionId, session_id), (String, name)) \
  OP(async, session_peer_option, void, (SessionId, session_id), (String, name), (String, value)) \
  OP(async, session_get_ui_option, std::optional<std::string>, (SessionId, session_id), (String, k)) \
  OP(async, session_set_ui_option, void, (SessionId, session_id), (String, k), (String, v)) \
  OP(sync, get_local_ui_option, std::string, (String, k)) \
  OP(async, set_local_ui_option, void, (String, k), (String, v)) \
  OP(sync, get_local_kb_layout_type, std::string) \
  OP(async, set_local_kb_layout_type, void, (String, kb_layout_type)) \
  OP(async, session_get_view_style, std::optional<std::string>, (SessionId, session_id)) \
  OP(async, session_set_view_style, void, (SessionId, session_id), (String, value)) \
  OP(async, session_get_scroll_style, std::optional<std::string>, (SessionId, session_id)) \
  OP(async, session_set_scroll_style, void, (SessionId, session_id), (String, value)) \
  OP(async, session_get_edge_scroll_edge_thickness, std::optional<int32_t>, (SessionId, session_id)) \
  OP(async, session_set_edge_scroll_edge_thickness, void, (SessionId, session_id), (I32, value)) \
  OP(async, session_get_image_quality, std::optional<std::string>, (SessionId, session_id)) \
  OP(async, session_set_image_quality, void, (SessionId, session_id), (String, value)) \
  OP(async, session_get_custom_image_quality, std::optional<std::vector<int32_t>>, (SessionId, session_id)) \
  OP(async, session_set_custom_image_quality, void, (SessionId, session_id), (I32, value)) \
  OP(async, session_set_custom_fps, void, (SessionId, session_id), (I32, fps)) \
  OP(async, session_get_keyboard_mode, std::optional<std::string>, (SessionId, session_id)) \
  OP(async, session_set_keyboard_mode, void, (SessionId, session_id), (String, value)) \
  OP(sync, session_is_keyboard_mode_supported, bool, (SessionId, session_id), (String, mode)) \
  OP(sync, session_get_reverse_mouse_wheel_sync, std::optional<std::string>, (SessionId, session_id)) \
  OP(async, session_set_reverse_mouse_wheel, void, (SessionId, session_id), (String, value)) \
  OP(sync, session_get_displays_as_individual_windows, std::optional<std::string>, (SessionId, session_id)) \
  OP(async, session_set_displays_as_individual_windows, void, (SessionId, session_id), (String, value)) \
  OP(sync, session_get_use_all_my_displays_for_the_remote_session, std::optional<std::string>, (SessionId, session_id)) \
  OP(async, session_set_use_all_my_displays_for_the_remote_session, void, (SessionId, session_id), (String, value)) \
  OP(async, session_get_trackpad_speed, std::optional<int32_t>, (SessionId, session_id)) \
  OP(async, session_set_trackpad_speed, void, (SessionId, session_id), (I32, value)) \
  OP(sync, session_get_common_sync, std::optional<std::string>, (SessionId, session_id), (String, key), (String, param)) \
  OP(sync, session_get_audit_server_sync, std::string, (SessionId, session_id), (String, typ)) \
  /* main window platform and misc */ \
  OP(async, main_get_app_name, std::string) \
  OP(sync, main_get_app_name_sync, std::string) \
  OP(sync, main_uri_prefix_sync, std::string) \
  OP(async, main_get_version, std::string) \
  OP(async, main_get_build_date, std::string) \
  OP(sync, version_to_number, int64_t, (String, v)) \
  OP(sync, is_support_multi_ui_session, bool, (String, version)) \
  OP(sync, is_custom_client, bool) \
  OP(sync, is_incoming_only, bool) \
  OP(sync, is_outgoing_only, bool) \
  OP(sync, is_disable_settings, bool) \
  OP(sync, is_disable_ab, bool) \
  OP(sync, is_disable_account, bool) \
  OP(sync, is_disable_installation, bool) \
  OP(sync, is_disable_group_panel, bool) \
  OP(sync, main_get_use_texture_render, bool) \
  OP(async, is_preset_password, bool) \
  OP(sync, is_preset_password_mobile_only, bool) \
  OP(sync, main_has_file_clipboard, bool) \
  OP(sync, main_max_encrypt_len, uint64_t) \
  OP(sync, get_double_click_time, int32_t) \
  OP(sync, main_audio_support_loopback, bool) \
  OP(sync, is_selinux_enforcing, bool) \
  OP(sync, main_current_is_wayland, bool) \
  OP(sync, main_has_gpu_texture_render, bool) \
  OP(sync, main_has_hwcodec, bool) \
  OP(sync, main_has_vram, bool) \
  OP(sync, main_is_installed_lower_version, bool) \
  OP(sync, main_is_login_wayland, bool) \
  OP(sync, main_is_share_rdp, bool) \
  OP(async, main_support_remove_wallpaper, bool) \
  OP(sync, main_default_privacy_mode_impl, std::string) \
  OP(sync, main_supported_privacy_mode_impls, std::string) \
  OP(sync, main_supported_input_source, std::string) \
  OP(sync, main_supported_hwdecodings, std::string) \
  OP(async, main_init, void, (String, app_dir), (String, custom_client_config)) \
  OP(async, main_device_id, void, (String, id)) \
  OP(async, main_device_name, void, (String, name)) \
  OP(async, main_set_home_dir, void, (String, home)) \
  OP(async, main_get_home_dir, std::string) \
  OP(sync, main_get_data_dir_ios, std::string, (String, dir)) \
  OP(sync, main_get_login_device_info, std::string) \
  OP(async, main_is_root, bool) \
  OP(sync, main_get_displays, std::string) \
  OP(sync, main_get_main_display, std::string) \
  OP(sync, main_video_save_directory, std::string) \
  OP(async, main_get_sound_inputs, std::vector<std::string>) \
  OP(async, set_voice_call_input_device, void, (Bool, is_cm), (String, device)) \
  OP(async, get_voice_call_input_device, std::string, (Bool, is_cm)) \
  OP(sync, main_get_printer_names, std::string) \
  OP(sync, main_is_installed, bool) \
  OP(sync, main_is_installed_daemon, bool, (Bool, prompt)) \
  OP(sync, main_is_process_trusted, bool, (Bool, prompt)) \
  OP(sync, main_is_can_screen_recording, bool, (Bool, prompt)) \
  OP(sync, main_is_can_input_monitoring, bool, (Bool, prompt)) \
  OP(async, main_check_super_user_permission, bool) \
  OP(sync, main_goto_install, void) \
  OP(sync, main_update_me, void) \
  OP(sync, install_show_run_without_install, bool) \
  OP(async, install_run_without_install, void) \
  OP(async, install_install_me, void, (String, options), (String, path)) \
  OP(sync, install_install_path, std::string) \
  OP(sync, install_install_options, std::string) \
  OP(sync, main_get_new_version, std::string) \
  OP(async, main_get_software_update_url, void) \
  OP(async, main_start_service, void) \
  OP(async, main_stop_service, void) \
  OP(async, main_start_dbus_server, void) \
  OP(async, main_on_main_window_close, void) \
  OP(async, main_check_hwcodec, void) \
  OP(async, main_create_shortcut, void, (String, id)) \
  OP(async, main_set_share_rdp, void, (Bool, enable)) \
  OP(async, main_test_wallpaper, void, (U64, second)) \
  OP(async, main_deploy_device, std::string, (String, code), (String, name)) \
  OP(async, main_handle_wayland_screencast_restore_token, std::string, (String, key), (String, value)) \
  OP(sync, main_hide_dock, bool) \
  OP(sync, main_set_cursor_position, bool, (I32, x), (I32, y)) \
  OP(sync, main_clip_cursor, bool, (I32, left), (I32, top), (I32, right), (I32, bottom), (Bool, enable)) \
  OP(sync, main_get_input_source, std::string) \
  OP(async, main_set_input_source, void, (SessionId, session_id), (String, value)) \
  OP(sync, main_init_input_source, void) \
  OP(sync, main_reload_keyboard_shortcuts, void) \
  OP(sync, main_get_default_keyboard_shortcuts, std::string) \
  OP(async, main_change_theme, void, (String, dark)) \
  OP(async, main_change_language, void, (String, lang)) \
  OP(async, main_start_ipc_url_server, void) \
  OP(async, send_url_scheme, void, (String, url)) \
  OP(async, main_http_request, void, (String, url), (String, method), (OptString, body), (String, header)) \
  OP(sync, main_resolve_avatar_url, std::string, (String, avatar)) \
  OP(async, main_get_lan_peers, std::string) \
  OP(async, main_load_lan_peers, void) \
  OP(async, main_discover, void) \
  OP(async, main_remove_discovered, void, (String, id)) \
  OP(async, main_get_last_remote_id, std::string) \
  OP(async, main_handle_relay_id, std::string, (String, id)) \
  /* main window options */ \
  OP(async, main_get_option, std::string, (String, key)) \
  OP(sync, main_get_option_sync, std::string, (String, key)) \
  OP(async, main_get_options, std::string) \
  OP(sync, main_get_options_sync, std::string) \
  /* writes of one option land in the order they were made */ \
  OP(keyed, main_set_option, void, (String, key), (String, value)) \
  OP(async, main_set_options, void, (String, json)) \
  OP(sync, main_get_local_option, std::string, (String, key)) \
  OP(async, main_set_local_option, void, (String, key), (String, value)) \
  OP(sync, main_is_option_fixed, bool, (String, key)) \
  OP(sync, main_get_buildin_option, std::string, (String, key)) \
  OP(sync, main_get_hard_option, std::string, (String, key)) \
  OP(sync, main_get_env, std::string, (String, key)) \
  OP(sync, main_set_env, void, (String, key), (OptString, value)) \
  OP(async, main_get_error, std::string) \
  /* main window identity, passwords and common keys */ \
  OP(async, main_get_my_id, std::string) \
  OP(async, main_get_uuid, std::string) \
  OP(async, main_get_async_status, std::string) \
  OP(async, main_change_id, void, (String, new_id)) \
  OP(async, main_get_temporary_password, std::string) \
  OP(async, main_update_temporary_password, void) \
  OP(async, main_set_permanent_password_with_result, bool, (String, password)) \
  OP(sync, main_get_unlock_pin, std::string) \
  OP(sync, main_set_unlock_pin, std::string, (String, pin)) \
  OP(async, main_get_fingerprint, std::string) \
  OP(async, main_get_connect_status, std::string) \
  OP(async, main_check_mouse_time, void) \
  OP(async, main_get_mouse_time, double) \
  OP(async, main_check_connect_status, void) \
  OP(async, option_synced, bool) \
  OP(async, main_get_http_status, std::optional<std::string>, (String, url)) \
  OP(async, main_test_if_valid_server, std::string, (String, server), (Bool, test_with_proxy)) \
  OP(async, main_set_socks, void, (String, proxy), (String, username), (String, password)) \
  OP(async, main_get_proxy_status, bool) \
  OP(async, main_get_socks, std::vector<std::string>) \
  OP(async, main_is_using_public_server, bool) \
  OP(async, main_get_api_server, std::string) \
  OP(sync, main_get_user_default_option, std::string, (String, key)) \
  OP(async, main_set_user_default_option, void, (String, key), (String, value)) \
  OP(async, main_get_common, std::string, (String, key)) \
  OP(sync, main_get_common_sync, std::string, (String, key)) \
  OP(async, main_set_common, void, (String, key), (String, value)) \
  /* main window peer lists */ \
  OP(async, main_get_fav, std::vector<std::string>) \
  OP(async, main_store_fav, void, (StringList, favs)) \
  OP(sync, main_get_peer_sync, std::string, (String, id)) \
  OP(async, main_peer_exists, bool, (String, id)) \
  OP(async, main_peer_has_password, bool, (String, id)) \
  OP(async, main_forget_password, void, (String, id)) \
  OP(async, main_remove_peer, void, (String, id)) \
  OP(async, main_get_peer_option, std::string, (String, id), (String, key)) \
  OP(sync, main_get_peer_option_sync, std::string, (String, id), (String, key)) \
  OP(async, main_set_peer_option, void, (String, id), (String, key), (String, value)) \
  OP(sync, main_set_peer_option_sync, void, (String, id), (String, key), (String, value)) \
  OP(async, main_set_peer_alias, void, (String, id), (String, alias)) \
  OP(sync, main_get_peer_ui_option_sync, std::string, (String, id), (String, k)) \
  OP(sync, main_set_peer_ui_option_sync, void, (String, id), (String, k), (String, v)) \
  OP(async, main_get_new_stored_peers, std::string) \
  OP(async, main_load_recent_peers, void) \
  OP(async, main_load_recent_peers_for_ab, std::string, (String, filter)) \
  OP(async, main_load_fav_peers, void) \
  /* connection manager */ \
  OP(async, cm_init, void) \
  OP(async, cm_get_clients_state, std::string) \
  OP(async, cm_get_clients_length, uint64_t) \
  OP(async, cm_check_clients_length, std::optional<std::string>, (U64, length)) \
  OP(async, cm_login_res, void, (I32, conn_id), (Bool, res)) \
  OP(async, cm_close_connection, void, (I32, conn_id)) \
  OP(async, cm_close_connection_window, void, (I32, conn_id)) \
  OP(async, cm_remove_disconnected_connection, void, (I32, conn_id)) \
  OP(ordered, cm_send_chat, void, (I32, conn_id), (String, msg)) \
  OP(ordered, cm_switch_permission, void, (I32, conn_id), (String, name), (Bool, enabled)) \
  OP(async, cm_check_click_time, void, (I32, conn_id)) \
  OP(async, cm_get_click_time, double) \
  OP(async, cm_handle_incoming_voice_call, void, (I32, id), (Bool, accept)) \
  OP(async, cm_close_voice_call, void, (I32, id)) \
  OP(async, cm_switch_back, void, (I32, conn_id)) \
  OP(async, cm_get_config, std::string, (String, name)) \
  OP(sync, cm_can_elevate, bool) \
  OP(async, cm_elevate_portable, void, (I32, conn_id))
// clang-format on

// Parameter lists from the argument tuples.
#define VANTOR_WIRE_ARG_TYPE(arg) ::vantor::ui_ffi::wire::BOOST_PP_TUPLE_ELEM(2, 0, arg)
#define VANTOR_WIRE_ARG_NAME(arg) BOOST_PP_TUPLE_ELEM(2, 1, arg)
#define VANTOR_WIRE_C_PARAM(r, data, i, arg) \
  BOOST_PP_COMMA_IF(i) VANTOR_WIRE_ARG_TYPE(arg)::c_type VANTOR_WIRE_ARG_NAME(arg)
#define VANTOR_WIRE_VALUE_PARAM(r, data, i, arg) \
  BOOST_PP_COMMA_IF(i) VANTOR_WIRE_ARG_TYPE(arg)::value_type VANTOR_WIRE_ARG_NAME(arg)
#define VANTOR_WIRE_DECODE(r, data, i, arg) \
  BOOST_PP_COMMA_IF(i) VANTOR_WIRE_ARG_TYPE(arg)::decode(VANTOR_WIRE_ARG_NAME(arg))
#define VANTOR_WIRE_INFO(r, data, i, arg) \
  BOOST_PP_COMMA_IF(i)::vantor::ui_ffi::ArgInfo{VANTOR_WIRE_ARG_TYPE(arg)::c_name, BOOST_PP_STRINGIZE(VANTOR_WIRE_ARG_NAME(arg))}
#define VANTOR_WIRE_EACH(M, ...) __VA_OPT__(BOOST_PP_SEQ_FOR_EACH_I(M, ~, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__)))

namespace vantor::ui_ffi {

enum class Style { sync, async, ordered, keyed, stream };

struct ArgInfo {
  const char* c_type;
  const char* name;
};
struct OperationInfo {
  const char* name;  // without the "wire_" prefix
  Style style;
  const char* result;
  std::vector<ArgInfo> args;
};

// Every operation of the table, in table order.
const std::vector<OperationInfo>& operation_table();
// The export block of vantor_wire.h for the table.
std::string wire_header_exports();

// The bodies, one per operation.
namespace ops {
#define VANTOR_WIRE_BODY_sync(name, result, ...) Reply<result> name(VANTOR_WIRE_EACH(VANTOR_WIRE_VALUE_PARAM, __VA_ARGS__));
#define VANTOR_WIRE_BODY_async(name, result, ...) Reply<result> name(VANTOR_WIRE_EACH(VANTOR_WIRE_VALUE_PARAM, __VA_ARGS__));
#define VANTOR_WIRE_BODY_ordered VANTOR_WIRE_BODY_async
#define VANTOR_WIRE_BODY_keyed VANTOR_WIRE_BODY_async
#define VANTOR_WIRE_BODY_stream(name, result, ...) \
  Reply<void> name(PortSink sink __VA_OPT__(, ) VANTOR_WIRE_EACH(VANTOR_WIRE_VALUE_PARAM, __VA_ARGS__));
#define VANTOR_WIRE_BODY(style, name, result, ...) VANTOR_WIRE_BODY_##style(name, result __VA_OPT__(, ) __VA_ARGS__)
VANTOR_WIRE_OPERATIONS(VANTOR_WIRE_BODY)
#undef VANTOR_WIRE_BODY
}  // namespace ops

}  // namespace vantor::ui_ffi
