/* The C boundary between the user interface and libvantor.
 *
 * Arguments arrive as wire lists that the UI allocates with the new_*_0 functions, fills in
 * place and hands over: the receiving export frees them. Asynchronous and stream exports take
 * the reply port first and return at once; their reply, [0, value] or
 * [1, "RESULT_ERROR", text, null], and every stream item [0, item] reach the routine set with
 * vantor_set_post_routine, from any thread of the core. The routine copies the value: the core
 * frees it after the call. Synchronous exports return a WireSyncReturn, an array [value, true]
 * or ["RESULT_ERROR: " text, false], which the UI gives back to free_WireSyncReturn.
 *
 * The export block below is generated from the core's operation table; do not edit it by hand
 * (scripts/gen-wire-header.sh rewrites it). */
#ifndef VANTOR_WIRE_H
#define VANTOR_WIRE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wire_uint_8_list {
  uint8_t *ptr;
  int32_t len;
} wire_uint_8_list;

typedef struct wire_int_32_list {
  int32_t *ptr;
  int32_t len;
} wire_int_32_list;

typedef struct wire_StringList {
  wire_uint_8_list **ptr;
  int32_t len;
} wire_StringList;

typedef enum PortValueKind {
  PORT_VALUE_NULL = 0,
  PORT_VALUE_BOOL = 1,
  PORT_VALUE_INT32 = 2,
  PORT_VALUE_INT64 = 3,
  PORT_VALUE_DOUBLE = 4,
  PORT_VALUE_STRING = 5,
  PORT_VALUE_ARRAY = 6,
  PORT_VALUE_TYPED_DATA = 7
} PortValueKind;

typedef enum PortTypedDataType {
  PORT_TYPED_DATA_UINT8 = 0,
  PORT_TYPED_DATA_INT32 = 1
} PortTypedDataType;

typedef struct PortValue PortValue;

typedef struct PortValueArray {
  intptr_t length;
  PortValue **values;
} PortValueArray;

typedef struct PortValueTypedData {
  int32_t type; /* PortTypedDataType */
  intptr_t length; /* elements, not bytes */
  void *values;
} PortValueTypedData;

/* A tagged union: `kind` says which member of `as` holds the value. Strings are
 * NUL-terminated UTF-8. */
struct PortValue {
  int32_t kind; /* PortValueKind */
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char *as_string;
    PortValueArray as_array;
    PortValueTypedData as_typed_data;
  } as;
};

typedef PortValue *WireSyncReturn;

/* Answers whether the value was posted; it must copy what it keeps. */
typedef bool (*VantorPostRoutine)(int64_t port, const PortValue *value);

void vantor_set_post_routine(VantorPostRoutine routine);
wire_uint_8_list *new_uint_8_list_0(int32_t len);
wire_int_32_list *new_int_32_list_0(int32_t len);
wire_StringList *new_StringList_0(int32_t len);
void free_WireSyncReturn(WireSyncReturn ptr);

/* The core's main entry: the application executable calls it once, on its main thread, before
 * the UI starts. It answers true when the UI is to start; a one-shot command ends the process
 * (status 0 unless the command sets another; 1 after "Command failed: " on standard error). */
bool vantor_core_main(void);
/* Releases `count` C strings that the core allocated and then the array holding them; nothing
 * when `count` is 0. */
void free_c_args(char **values, int32_t count);

/* A lent frame of a remote display (B,G,R,A, 4 bytes a pixel) or NULL; valid until
 * wire_session_next_rgba for that display. Its length is what wire_session_get_rgba_size last
 * answered for the session id: a frame of another length is not lent. */
const uint8_t *session_get_rgba(const char *session_id, uintptr_t display);

/* The application was re-opened (its icon clicked) after launching: in a background process the
 * UI process is told over "_url", starting one when none answers. */
void handle_applicationShouldOpenUntitledFile(void);
/* For the tray's event loop: links (UTF-8) and a re-open, handed to the UI process the same way;
 * the second always answers false. */
void handle_open_urls(const char *const *urls, size_t count);
bool service_should_handle_reopen(void);

/* exports begin */
/* stream, result void */
void wire_start_global_event_stream(int64_t port_, wire_uint_8_list *app_type);
/* async, result void */
void wire_stop_global_event_stream(int64_t port_, wire_uint_8_list *app_type);
/* sync, result std::string */
WireSyncReturn wire_session_add_sync(wire_uint_8_list *session_id, wire_uint_8_list *id, bool is_file_transfer, bool is_view_camera, bool is_port_forward, bool is_rdp, bool is_terminal, wire_uint_8_list *switch_uuid, bool force_relay, wire_uint_8_list *password, bool is_shared_password, wire_uint_8_list *conn_token, wire_uint_8_list *login_method);
/* sync, result std::string */
WireSyncReturn wire_session_add_existed_sync(wire_uint_8_list *id, wire_uint_8_list *session_id, wire_int_32_list *displays, bool is_view_camera);
/* stream, result void */
void wire_session_start(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *id);
/* stream, result void */
void wire_session_start_with_displays(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *id, wire_int_32_list *displays);
/* sync, result uint64_t */
WireSyncReturn wire_peer_get_sessions_count(wire_uint_8_list *id, int32_t conn_type);
/* async, result void */
void wire_set_cur_session_id(int64_t port_, wire_uint_8_list *session_id);
/* sync, result bool */
WireSyncReturn wire_will_session_close_close_session(wire_uint_8_list *session_id);
/* sync, result bool */
WireSyncReturn wire_session_is_multi_ui_session(wire_uint_8_list *session_id);
/* async, result void */
void wire_session_close(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_login(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *os_username, wire_uint_8_list *os_password, wire_uint_8_list *password, bool remember);
/* async, result void */
void wire_session_send2fa(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *code, bool trust_this_device);
/* sync, result bool */
WireSyncReturn wire_session_get_enable_trusted_devices(wire_uint_8_list *session_id);
/* sync, result std::string */
WireSyncReturn wire_session_get_conn_session_id(wire_uint_8_list *session_id);
/* async, result std::optional<bool> */
void wire_session_get_remember(int64_t port_, wire_uint_8_list *session_id);
/* sync, result std::optional<std::string> */
WireSyncReturn wire_session_get_conn_token(wire_uint_8_list *session_id);
/* async, result void */
void wire_main_save_ab(int64_t port_, wire_uint_8_list *json);
/* async, result void */
void wire_main_clear_ab(int64_t port_);
/* async, result std::string */
void wire_main_load_ab(int64_t port_);
/* async, result void */
void wire_main_save_group(int64_t port_, wire_uint_8_list *json);
/* async, result void */
void wire_main_clear_group(int64_t port_);
/* async, result std::string */
void wire_main_load_group(int64_t port_);
/* async, result void */
void wire_main_wol(int64_t port_, wire_uint_8_list *id);
/* async, result void */
void wire_query_onlines(int64_t port_, wire_StringList *ids);
/* async, result std::string */
void wire_main_generate2fa(int64_t port_);
/* async, result bool */
void wire_main_verify2fa(int64_t port_, wire_uint_8_list *code);
/* sync, result bool */
WireSyncReturn wire_main_has_valid_2fa_sync(void);
/* async, result std::string */
void wire_main_verify_bot(int64_t port_, wire_uint_8_list *token);
/* sync, result bool */
WireSyncReturn wire_main_has_valid_bot_sync(void);
/* async, result std::string */
void wire_main_get_trusted_devices(int64_t port_);
/* async, result void */
void wire_main_remove_trusted_devices(int64_t port_, wire_uint_8_list *json);
/* async, result void */
void wire_main_renew_trusted_devices(int64_t port_, wire_uint_8_list *json);
/* async, result void */
void wire_main_clear_trusted_devices(int64_t port_);
/* async, result void */
void wire_main_account_auth(int64_t port_, wire_uint_8_list *op, bool remember_me);
/* async, result void */
void wire_main_account_auth_cancel(int64_t port_);
/* async, result std::string */
void wire_main_account_auth_result(int64_t port_);
/* async, result void */
void wire_session_switch_display(int64_t port_, bool is_desktop, wire_uint_8_list *session_id, wire_int_32_list *value);
/* async, result void */
void wire_session_set_size(int64_t port_, wire_uint_8_list *session_id, uint64_t display, uint64_t width, uint64_t height);
/* async, result void */
void wire_session_change_resolution(int64_t port_, wire_uint_8_list *session_id, int32_t display, int32_t width, int32_t height);
/* async, result void */
void wire_session_refresh(int64_t port_, wire_uint_8_list *session_id, uint64_t display);
/* async, result void */
void wire_session_request_new_display_init_msgs(int64_t port_, wire_uint_8_list *session_id, uint64_t display);
/* sync, result uint64_t */
WireSyncReturn wire_session_get_rgba_size(wire_uint_8_list *session_id, uint64_t display);
/* sync, result void */
WireSyncReturn wire_session_next_rgba(wire_uint_8_list *session_id, uint64_t display);
/* sync, result void */
WireSyncReturn wire_session_register_pixelbuffer_texture(wire_uint_8_list *session_id, uint64_t display, uint64_t ptr);
/* sync, result void */
WireSyncReturn wire_session_register_gpu_texture(wire_uint_8_list *session_id, uint64_t display, uint64_t ptr);
/* sync, result int32_t */
WireSyncReturn wire_get_next_texture_key(void);
/* async, result void */
void wire_session_on_waiting_for_image_dialog_show(int64_t port_, wire_uint_8_list *session_id);
/* async, result ::vantor::ui_ffi::Value */
void wire_session_get_cursor_shape(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *id);
/* async, result void */
void wire_session_take_screenshot(int64_t port_, wire_uint_8_list *session_id, uint64_t display);
/* async, result std::string */
void wire_session_handle_screenshot(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *action);
/* async, result void */
void wire_session_record_screen(int64_t port_, wire_uint_8_list *session_id, bool start);
/* sync, result bool */
WireSyncReturn wire_session_get_is_recording(wire_uint_8_list *session_id);
/* async, result void */
void wire_session_toggle_privacy_mode(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *impl_key, bool on);
/* async, result void */
void wire_session_restart_remote_device(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_switch_sides(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_send_selected_session_id(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *sid);
/* async, result void */
void wire_session_change_prefer_codec(int64_t port_, wire_uint_8_list *session_id);
/* async, result std::string */
void wire_session_get_platform(int64_t port_, wire_uint_8_list *session_id, bool is_remote);
/* async, result void */
void wire_host_stop_system_key_propagate(int64_t port_, bool stopped);
/* sync, result std::string */
WireSyncReturn wire_translate(wire_uint_8_list *name, wire_uint_8_list *locale);
/* async, result std::string */
void wire_main_get_langs(int64_t port_);
/* async, result void */
void wire_session_input_key(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *name, bool down, bool press, bool alt, bool ctrl, bool shift, bool command);
/* async, result void */
void wire_session_input_string(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* async, result void */
void wire_session_send_mouse(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *msg);
/* async, result void */
void wire_session_lock_screen(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_ctrl_alt_del(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_send_chat(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *text);
/* async, result void */
void wire_session_handle_ui_key_event(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *character, int32_t usb_hid, int32_t lock_modes, bool down_or_up);
/* async, result void */
void wire_session_handle_ui_raw_key_event(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *name, int32_t platform_code, int32_t position_code, int32_t lock_modes, bool down_or_up);
/* sync, result void */
WireSyncReturn wire_session_enter_or_leave(wire_uint_8_list *session_id, bool enter);
/* async, result void */
void wire_session_send_pointer(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *msg);
/* async, result void */
void wire_session_elevate_direct(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_elevate_with_logon(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *username, wire_uint_8_list *password);
/* async, result void */
void wire_session_new_rdp(int64_t port_, wire_uint_8_list *session_id);
/* async, result std::string */
void wire_session_alternative_codecs(int64_t port_, wire_uint_8_list *session_id);
/* sync, result void */
WireSyncReturn wire_session_set_common(wire_uint_8_list *session_id, wire_uint_8_list *key, wire_uint_8_list *value);
/* sync, result std::optional<std::string> */
WireSyncReturn wire_session_get_common(wire_uint_8_list *session_id, wire_uint_8_list *key, wire_uint_8_list *param);
/* async, result void */
void wire_session_set_audit_guid(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *guid);
/* sync, result std::string */
WireSyncReturn wire_session_get_audit_guid(wire_uint_8_list *session_id);
/* sync, result std::string */
WireSyncReturn wire_session_get_last_audit_note(wire_uint_8_list *session_id);
/* async, result void */
void wire_session_toggle_virtual_display(int64_t port_, wire_uint_8_list *session_id, int32_t index, bool on);
/* async, result void */
void wire_session_reconnect(int64_t port_, wire_uint_8_list *session_id, bool force_relay);
/* async, result void */
void wire_session_send_note(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *note);
/* async, result void */
void wire_session_printer_response(int64_t port_, wire_uint_8_list *session_id, int32_t id, wire_uint_8_list *path, wire_uint_8_list *printer_name);
/* async, result void */
void wire_session_input_os_password(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* async, result void */
void wire_session_open_terminal(int64_t port_, wire_uint_8_list *session_id, int32_t terminal_id, uint32_t rows, uint32_t cols);
/* async, result void */
void wire_session_send_terminal_input(int64_t port_, wire_uint_8_list *session_id, int32_t terminal_id, wire_uint_8_list *data);
/* async, result void */
void wire_session_resize_terminal(int64_t port_, wire_uint_8_list *session_id, int32_t terminal_id, uint32_t rows, uint32_t cols);
/* async, result void */
void wire_session_close_terminal(int64_t port_, wire_uint_8_list *session_id, int32_t terminal_id);
/* async, result void */
void wire_session_request_voice_call(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_close_voice_call(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_add_port_forward(int64_t port_, wire_uint_8_list *session_id, int32_t local_port, wire_uint_8_list *remote_host, int32_t remote_port);
/* async, result void */
void wire_session_remove_port_forward(int64_t port_, wire_uint_8_list *session_id, int32_t local_port);
/* async, result void */
void wire_session_read_remote_dir(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *path, bool include_hidden);
/* async, result std::string */
void wire_session_read_local_dir_sync(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *path, bool show_hidden);
/* async, result void */
void wire_session_read_remote_empty_dirs_recursive_sync(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *path, bool include_hidden);
/* async, result std::string */
void wire_session_read_local_empty_dirs_recursive_sync(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *path, bool include_hidden);
/* async, result void */
void wire_session_send_files(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, wire_uint_8_list *path, wire_uint_8_list *to, int32_t file_num, bool include_hidden, bool is_remote, bool is_dir);
/* async, result void */
void wire_session_add_job(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, wire_uint_8_list *path, wire_uint_8_list *to, int32_t file_num, bool include_hidden, bool is_remote);
/* async, result void */
void wire_session_resume_job(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, bool is_remote);
/* async, result void */
void wire_session_cancel_job(int64_t port_, wire_uint_8_list *session_id, int32_t act_id);
/* async, result void */
void wire_session_set_confirm_override_file(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, int32_t file_num, bool need_override, bool remember, bool is_upload);
/* async, result void */
void wire_session_remove_file(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, wire_uint_8_list *path, int32_t file_num, bool is_remote);
/* async, result void */
void wire_session_read_dir_to_remove_recursive(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, wire_uint_8_list *path, bool is_remote, bool show_hidden);
/* async, result void */
void wire_session_remove_all_empty_dirs(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, wire_uint_8_list *path, bool is_remote);
/* async, result void */
void wire_session_create_dir(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, wire_uint_8_list *path, bool is_remote);
/* async, result void */
void wire_session_rename_file(int64_t port_, wire_uint_8_list *session_id, int32_t act_id, wire_uint_8_list *path, wire_uint_8_list *new_name, bool is_remote);
/* async, result void */
void wire_session_load_last_transfer_jobs(int64_t port_, wire_uint_8_list *session_id);
/* async, result std::optional<bool> */
void wire_session_get_toggle_option(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *arg);
/* sync, result bool */
WireSyncReturn wire_session_get_toggle_option_sync(wire_uint_8_list *session_id, wire_uint_8_list *arg);
/* async, result void */
void wire_session_toggle_option(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* async, result std::optional<std::string> */
void wire_session_get_option(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *arg);
/* async, result std::string */
void wire_session_get_peer_option(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *name);
/* async, result void */
void wire_session_peer_option(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *name, wire_uint_8_list *value);
/* async, result std::optional<std::string> */
void wire_session_get_ui_option(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *k);
/* async, result void */
void wire_session_set_ui_option(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *k, wire_uint_8_list *v);
/* sync, result std::string */
WireSyncReturn wire_get_local_ui_option(wire_uint_8_list *k);
/* async, result void */
void wire_set_local_ui_option(int64_t port_, wire_uint_8_list *k, wire_uint_8_list *v);
/* sync, result std::string */
WireSyncReturn wire_get_local_kb_layout_type(void);
/* async, result void */
void wire_set_local_kb_layout_type(int64_t port_, wire_uint_8_list *kb_layout_type);
/* async, result std::optional<std::string> */
void wire_session_get_view_style(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_view_style(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* async, result std::optional<std::string> */
void wire_session_get_scroll_style(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_scroll_style(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* async, result std::optional<int32_t> */
void wire_session_get_edge_scroll_edge_thickness(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_edge_scroll_edge_thickness(int64_t port_, wire_uint_8_list *session_id, int32_t value);
/* async, result std::optional<std::string> */
void wire_session_get_image_quality(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_image_quality(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* async, result std::optional<std::vector<int32_t>> */
void wire_session_get_custom_image_quality(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_custom_image_quality(int64_t port_, wire_uint_8_list *session_id, int32_t value);
/* async, result void */
void wire_session_set_custom_fps(int64_t port_, wire_uint_8_list *session_id, int32_t fps);
/* async, result std::optional<std::string> */
void wire_session_get_keyboard_mode(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_keyboard_mode(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* sync, result bool */
WireSyncReturn wire_session_is_keyboard_mode_supported(wire_uint_8_list *session_id, wire_uint_8_list *mode);
/* sync, result std::optional<std::string> */
WireSyncReturn wire_session_get_reverse_mouse_wheel_sync(wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_reverse_mouse_wheel(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* sync, result std::optional<std::string> */
WireSyncReturn wire_session_get_displays_as_individual_windows(wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_displays_as_individual_windows(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* sync, result std::optional<std::string> */
WireSyncReturn wire_session_get_use_all_my_displays_for_the_remote_session(wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_use_all_my_displays_for_the_remote_session(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* async, result std::optional<int32_t> */
void wire_session_get_trackpad_speed(int64_t port_, wire_uint_8_list *session_id);
/* async, result void */
void wire_session_set_trackpad_speed(int64_t port_, wire_uint_8_list *session_id, int32_t value);
/* sync, result std::optional<std::string> */
WireSyncReturn wire_session_get_common_sync(wire_uint_8_list *session_id, wire_uint_8_list *key, wire_uint_8_list *param);
/* sync, result std::string */
WireSyncReturn wire_session_get_audit_server_sync(wire_uint_8_list *session_id, wire_uint_8_list *typ);
/* async, result std::string */
void wire_main_get_app_name(int64_t port_);
/* sync, result std::string */
WireSyncReturn wire_main_get_app_name_sync(void);
/* sync, result std::string */
WireSyncReturn wire_main_uri_prefix_sync(void);
/* async, result std::string */
void wire_main_get_version(int64_t port_);
/* async, result std::string */
void wire_main_get_build_date(int64_t port_);
/* sync, result int64_t */
WireSyncReturn wire_version_to_number(wire_uint_8_list *v);
/* sync, result bool */
WireSyncReturn wire_is_support_multi_ui_session(wire_uint_8_list *version);
/* sync, result bool */
WireSyncReturn wire_is_custom_client(void);
/* sync, result bool */
WireSyncReturn wire_is_incoming_only(void);
/* sync, result bool */
WireSyncReturn wire_is_outgoing_only(void);
/* sync, result bool */
WireSyncReturn wire_is_disable_settings(void);
/* sync, result bool */
WireSyncReturn wire_is_disable_ab(void);
/* sync, result bool */
WireSyncReturn wire_is_disable_account(void);
/* sync, result bool */
WireSyncReturn wire_is_disable_installation(void);
/* sync, result bool */
WireSyncReturn wire_is_disable_group_panel(void);
/* sync, result bool */
WireSyncReturn wire_main_get_use_texture_render(void);
/* async, result bool */
void wire_is_preset_password(int64_t port_);
/* sync, result bool */
WireSyncReturn wire_is_preset_password_mobile_only(void);
/* sync, result bool */
WireSyncReturn wire_main_has_file_clipboard(void);
/* sync, result uint64_t */
WireSyncReturn wire_main_max_encrypt_len(void);
/* sync, result int32_t */
WireSyncReturn wire_get_double_click_time(void);
/* sync, result bool */
WireSyncReturn wire_main_audio_support_loopback(void);
/* sync, result bool */
WireSyncReturn wire_is_selinux_enforcing(void);
/* sync, result bool */
WireSyncReturn wire_main_current_is_wayland(void);
/* sync, result bool */
WireSyncReturn wire_main_has_gpu_texture_render(void);
/* sync, result bool */
WireSyncReturn wire_main_has_hwcodec(void);
/* sync, result bool */
WireSyncReturn wire_main_has_vram(void);
/* sync, result bool */
WireSyncReturn wire_main_is_installed_lower_version(void);
/* sync, result bool */
WireSyncReturn wire_main_is_login_wayland(void);
/* sync, result bool */
WireSyncReturn wire_main_is_share_rdp(void);
/* async, result bool */
void wire_main_support_remove_wallpaper(int64_t port_);
/* sync, result std::string */
WireSyncReturn wire_main_default_privacy_mode_impl(void);
/* sync, result std::string */
WireSyncReturn wire_main_supported_privacy_mode_impls(void);
/* sync, result std::string */
WireSyncReturn wire_main_supported_input_source(void);
/* sync, result std::string */
WireSyncReturn wire_main_supported_hwdecodings(void);
/* async, result void */
void wire_main_init(int64_t port_, wire_uint_8_list *app_dir, wire_uint_8_list *custom_client_config);
/* async, result void */
void wire_main_device_id(int64_t port_, wire_uint_8_list *id);
/* async, result void */
void wire_main_device_name(int64_t port_, wire_uint_8_list *name);
/* async, result void */
void wire_main_set_home_dir(int64_t port_, wire_uint_8_list *home);
/* async, result std::string */
void wire_main_get_home_dir(int64_t port_);
/* sync, result std::string */
WireSyncReturn wire_main_get_data_dir_ios(wire_uint_8_list *dir);
/* sync, result std::string */
WireSyncReturn wire_main_get_login_device_info(void);
/* async, result bool */
void wire_main_is_root(int64_t port_);
/* sync, result std::string */
WireSyncReturn wire_main_get_displays(void);
/* sync, result std::string */
WireSyncReturn wire_main_get_main_display(void);
/* sync, result std::string */
WireSyncReturn wire_main_video_save_directory(void);
/* async, result std::vector<std::string> */
void wire_main_get_sound_inputs(int64_t port_);
/* async, result void */
void wire_set_voice_call_input_device(int64_t port_, bool is_cm, wire_uint_8_list *device);
/* async, result std::string */
void wire_get_voice_call_input_device(int64_t port_, bool is_cm);
/* sync, result std::string */
WireSyncReturn wire_main_get_printer_names(void);
/* sync, result bool */
WireSyncReturn wire_main_is_installed(void);
/* sync, result bool */
WireSyncReturn wire_main_is_installed_daemon(bool prompt);
/* sync, result bool */
WireSyncReturn wire_main_is_process_trusted(bool prompt);
/* sync, result bool */
WireSyncReturn wire_main_is_can_screen_recording(bool prompt);
/* sync, result bool */
WireSyncReturn wire_main_is_can_input_monitoring(bool prompt);
/* async, result bool */
void wire_main_check_super_user_permission(int64_t port_);
/* sync, result void */
WireSyncReturn wire_main_goto_install(void);
/* sync, result void */
WireSyncReturn wire_main_update_me(void);
/* sync, result bool */
WireSyncReturn wire_install_show_run_without_install(void);
/* async, result void */
void wire_install_run_without_install(int64_t port_);
/* async, result void */
void wire_install_install_me(int64_t port_, wire_uint_8_list *options, wire_uint_8_list *path);
/* sync, result std::string */
WireSyncReturn wire_install_install_path(void);
/* sync, result std::string */
WireSyncReturn wire_install_install_options(void);
/* sync, result std::string */
WireSyncReturn wire_main_get_new_version(void);
/* async, result void */
void wire_main_get_software_update_url(int64_t port_);
/* async, result void */
void wire_main_start_service(int64_t port_);
/* async, result void */
void wire_main_stop_service(int64_t port_);
/* async, result void */
void wire_main_start_dbus_server(int64_t port_);
/* async, result void */
void wire_main_on_main_window_close(int64_t port_);
/* async, result void */
void wire_main_check_hwcodec(int64_t port_);
/* async, result void */
void wire_main_create_shortcut(int64_t port_, wire_uint_8_list *id);
/* async, result void */
void wire_main_set_share_rdp(int64_t port_, bool enable);
/* async, result void */
void wire_main_test_wallpaper(int64_t port_, uint64_t second);
/* async, result std::string */
void wire_main_deploy_device(int64_t port_, wire_uint_8_list *code, wire_uint_8_list *name);
/* async, result std::string */
void wire_main_handle_wayland_screencast_restore_token(int64_t port_, wire_uint_8_list *key, wire_uint_8_list *value);
/* sync, result bool */
WireSyncReturn wire_main_hide_dock(void);
/* sync, result bool */
WireSyncReturn wire_main_set_cursor_position(int32_t x, int32_t y);
/* sync, result bool */
WireSyncReturn wire_main_clip_cursor(int32_t left, int32_t top, int32_t right, int32_t bottom, bool enable);
/* sync, result std::string */
WireSyncReturn wire_main_get_input_source(void);
/* async, result void */
void wire_main_set_input_source(int64_t port_, wire_uint_8_list *session_id, wire_uint_8_list *value);
/* sync, result void */
WireSyncReturn wire_main_init_input_source(void);
/* sync, result void */
WireSyncReturn wire_main_reload_keyboard_shortcuts(void);
/* sync, result std::string */
WireSyncReturn wire_main_get_default_keyboard_shortcuts(void);
/* async, result void */
void wire_main_change_theme(int64_t port_, wire_uint_8_list *dark);
/* async, result void */
void wire_main_change_language(int64_t port_, wire_uint_8_list *lang);
/* async, result void */
void wire_main_start_ipc_url_server(int64_t port_);
/* async, result void */
void wire_send_url_scheme(int64_t port_, wire_uint_8_list *url);
/* async, result void */
void wire_main_http_request(int64_t port_, wire_uint_8_list *url, wire_uint_8_list *method, wire_uint_8_list *body, wire_uint_8_list *header);
/* sync, result std::string */
WireSyncReturn wire_main_resolve_avatar_url(wire_uint_8_list *avatar);
/* async, result std::string */
void wire_main_get_lan_peers(int64_t port_);
/* async, result void */
void wire_main_load_lan_peers(int64_t port_);
/* async, result void */
void wire_main_discover(int64_t port_);
/* async, result void */
void wire_main_remove_discovered(int64_t port_, wire_uint_8_list *id);
/* async, result std::string */
void wire_main_get_last_remote_id(int64_t port_);
/* async, result std::string */
void wire_main_handle_relay_id(int64_t port_, wire_uint_8_list *id);
/* async, result std::string */
void wire_main_get_option(int64_t port_, wire_uint_8_list *key);
/* sync, result std::string */
WireSyncReturn wire_main_get_option_sync(wire_uint_8_list *key);
/* async, result std::string */
void wire_main_get_options(int64_t port_);
/* sync, result std::string */
WireSyncReturn wire_main_get_options_sync(void);
/* async, result void */
void wire_main_set_option(int64_t port_, wire_uint_8_list *key, wire_uint_8_list *value);
/* async, result void */
void wire_main_set_options(int64_t port_, wire_uint_8_list *json);
/* sync, result std::string */
WireSyncReturn wire_main_get_local_option(wire_uint_8_list *key);
/* async, result void */
void wire_main_set_local_option(int64_t port_, wire_uint_8_list *key, wire_uint_8_list *value);
/* sync, result bool */
WireSyncReturn wire_main_is_option_fixed(wire_uint_8_list *key);
/* sync, result std::string */
WireSyncReturn wire_main_get_buildin_option(wire_uint_8_list *key);
/* sync, result std::string */
WireSyncReturn wire_main_get_hard_option(wire_uint_8_list *key);
/* sync, result std::string */
WireSyncReturn wire_main_get_env(wire_uint_8_list *key);
/* sync, result void */
WireSyncReturn wire_main_set_env(wire_uint_8_list *key, wire_uint_8_list *value);
/* async, result std::string */
void wire_main_get_error(int64_t port_);
/* async, result std::string */
void wire_main_get_my_id(int64_t port_);
/* async, result std::string */
void wire_main_get_uuid(int64_t port_);
/* async, result std::string */
void wire_main_get_async_status(int64_t port_);
/* async, result void */
void wire_main_change_id(int64_t port_, wire_uint_8_list *new_id);
/* async, result std::string */
void wire_main_get_temporary_password(int64_t port_);
/* async, result void */
void wire_main_update_temporary_password(int64_t port_);
/* async, result bool */
void wire_main_set_permanent_password_with_result(int64_t port_, wire_uint_8_list *password);
/* sync, result std::string */
WireSyncReturn wire_main_get_unlock_pin(void);
/* sync, result std::string */
WireSyncReturn wire_main_set_unlock_pin(wire_uint_8_list *pin);
/* async, result std::string */
void wire_main_get_fingerprint(int64_t port_);
/* async, result std::string */
void wire_main_get_connect_status(int64_t port_);
/* async, result void */
void wire_main_check_mouse_time(int64_t port_);
/* async, result double */
void wire_main_get_mouse_time(int64_t port_);
/* async, result void */
void wire_main_check_connect_status(int64_t port_);
/* async, result bool */
void wire_option_synced(int64_t port_);
/* async, result std::optional<std::string> */
void wire_main_get_http_status(int64_t port_, wire_uint_8_list *url);
/* async, result std::string */
void wire_main_test_if_valid_server(int64_t port_, wire_uint_8_list *server, bool test_with_proxy);
/* async, result void */
void wire_main_set_socks(int64_t port_, wire_uint_8_list *proxy, wire_uint_8_list *username, wire_uint_8_list *password);
/* async, result bool */
void wire_main_get_proxy_status(int64_t port_);
/* async, result std::vector<std::string> */
void wire_main_get_socks(int64_t port_);
/* async, result bool */
void wire_main_is_using_public_server(int64_t port_);
/* async, result std::string */
void wire_main_get_api_server(int64_t port_);
/* sync, result std::string */
WireSyncReturn wire_main_get_user_default_option(wire_uint_8_list *key);
/* async, result void */
void wire_main_set_user_default_option(int64_t port_, wire_uint_8_list *key, wire_uint_8_list *value);
/* async, result std::string */
void wire_main_get_common(int64_t port_, wire_uint_8_list *key);
/* sync, result std::string */
WireSyncReturn wire_main_get_common_sync(wire_uint_8_list *key);
/* async, result void */
void wire_main_set_common(int64_t port_, wire_uint_8_list *key, wire_uint_8_list *value);
/* async, result std::vector<std::string> */
void wire_main_get_fav(int64_t port_);
/* async, result void */
void wire_main_store_fav(int64_t port_, wire_StringList *favs);
/* sync, result std::string */
WireSyncReturn wire_main_get_peer_sync(wire_uint_8_list *id);
/* async, result bool */
void wire_main_peer_exists(int64_t port_, wire_uint_8_list *id);
/* async, result bool */
void wire_main_peer_has_password(int64_t port_, wire_uint_8_list *id);
/* async, result void */
void wire_main_forget_password(int64_t port_, wire_uint_8_list *id);
/* async, result void */
void wire_main_remove_peer(int64_t port_, wire_uint_8_list *id);
/* async, result std::string */
void wire_main_get_peer_option(int64_t port_, wire_uint_8_list *id, wire_uint_8_list *key);
/* sync, result std::string */
WireSyncReturn wire_main_get_peer_option_sync(wire_uint_8_list *id, wire_uint_8_list *key);
/* async, result void */
void wire_main_set_peer_option(int64_t port_, wire_uint_8_list *id, wire_uint_8_list *key, wire_uint_8_list *value);
/* sync, result void */
WireSyncReturn wire_main_set_peer_option_sync(wire_uint_8_list *id, wire_uint_8_list *key, wire_uint_8_list *value);
/* async, result void */
void wire_main_set_peer_alias(int64_t port_, wire_uint_8_list *id, wire_uint_8_list *alias);
/* sync, result std::string */
WireSyncReturn wire_main_get_peer_ui_option_sync(wire_uint_8_list *id, wire_uint_8_list *k);
/* sync, result void */
WireSyncReturn wire_main_set_peer_ui_option_sync(wire_uint_8_list *id, wire_uint_8_list *k, wire_uint_8_list *v);
/* async, result std::string */
void wire_main_get_new_stored_peers(int64_t port_);
/* async, result void */
void wire_main_load_recent_peers(int64_t port_);
/* async, result std::string */
void wire_main_load_recent_peers_for_ab(int64_t port_, wire_uint_8_list *filter);
/* async, result void */
void wire_main_load_fav_peers(int64_t port_);
/* async, result void */
void wire_cm_init(int64_t port_);
/* async, result std::string */
void wire_cm_get_clients_state(int64_t port_);
/* async, result uint64_t */
void wire_cm_get_clients_length(int64_t port_);
/* async, result std::optional<std::string> */
void wire_cm_check_clients_length(int64_t port_, uint64_t length);
/* async, result void */
void wire_cm_login_res(int64_t port_, int32_t conn_id, bool res);
/* async, result void */
void wire_cm_close_connection(int64_t port_, int32_t conn_id);
/* async, result void */
void wire_cm_close_connection_window(int64_t port_, int32_t conn_id);
/* async, result void */
void wire_cm_remove_disconnected_connection(int64_t port_, int32_t conn_id);
/* async, result void */
void wire_cm_send_chat(int64_t port_, int32_t conn_id, wire_uint_8_list *msg);
/* async, result void */
void wire_cm_switch_permission(int64_t port_, int32_t conn_id, wire_uint_8_list *name, bool enabled);
/* async, result void */
void wire_cm_check_click_time(int64_t port_, int32_t conn_id);
/* async, result double */
void wire_cm_get_click_time(int64_t port_);
/* async, result void */
void wire_cm_handle_incoming_voice_call(int64_t port_, int32_t id, bool accept);
/* async, result void */
void wire_cm_close_voice_call(int64_t port_, int32_t id);
/* async, result void */
void wire_cm_switch_back(int64_t port_, int32_t conn_id);
/* async, result std::string */
void wire_cm_get_config(int64_t port_, wire_uint_8_list *name);
/* sync, result bool */
WireSyncReturn wire_cm_can_elevate(void);
/* async, result void */
void wire_cm_elevate_portable(int64_t port_, int32_t conn_id);
/* exports end */

#ifdef __cplusplus
}
#endif

#endif /* VANTOR_WIRE_H */
