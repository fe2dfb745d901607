#include "ui/common/widgets/keyboard_shortcuts/shortcut_actions.h"

namespace vantor::ui {
namespace {

using Entry = KeyboardShortcutActionEntry;
using Subgroup = KeyboardShortcutActionSubgroup;

}  // namespace

const std::vector<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups() {
  static const std::vector<KeyboardShortcutActionGroup> kGroups = {
      {"Monitor",
       {Entry{"switch_display_next", "Switch to next display"},
        Entry{"switch_display_prev", "Switch to previous display"}, Entry{"switch_display_all", "All monitors"}}},
      {"Control Actions",
       {Entry{"send_clipboard_keystrokes", "Send clipboard keystrokes"}, Entry{"reset_canvas", "Reset canvas"},
        Entry{"send_ctrl_alt_del", "Insert Ctrl + Alt + Del"}, Entry{"restart_remote", "Restart remote device"},
        Entry{"insert_lock", "Insert Lock"}, Entry{"toggle_block_input", "Block user input"},
        Entry{"switch_sides", "Switch Sides"}, Entry{"refresh", "Refresh"},
        Entry{"toggle_recording", "Toggle session recording"}, Entry{"screenshot", "Take screenshot"}}},
      {"Display",
       {Subgroup{"View Mode",
                 {{"view_mode_original", "Scale original"},
                  {"view_mode_adaptive", "Scale adaptive"},
                  {"view_mode_custom", "Scale custom"}}},
        Subgroup{"Image Quality",
                 {{"image_quality_best", "Good image quality"},
                  {"image_quality_balanced", "Balanced"},
                  {"image_quality_low", "Optimize reaction time"}}},
        Subgroup{"Codec",
                 {{"codec_auto", "Auto"},
                  {"codec_vp8", "VP8"},
                  {"codec_vp9", "VP9"},
                  {"codec_av1", "AV1"},
                  {"codec_h264", "H264"},
                  {"codec_h265", "H265"}}},
        Subgroup{"Virtual display", {{"plug_out_all_virtual_displays", "Plug out all"}}},
        Entry{"toggle_show_remote_cursor", "Show remote cursor"},
        Entry{"toggle_follow_remote_cursor", "Follow remote cursor"},
        Entry{"toggle_follow_remote_window", "Follow remote window focus"},
        Entry{"toggle_zoom_cursor", "Zoom cursor"}, Entry{"toggle_quality_monitor", "Show quality monitor"},
        Entry{"toggle_mute", "Mute"}, Entry{"toggle_enable_file_copy_paste", "Enable file copy and paste"},
        Entry{"toggle_disable_clipboard", "Disable clipboard"},
        Entry{"toggle_lock_after_session_end", "Lock after session end"},
        Entry{"toggle_true_color", "True color (4:4:4)"},
        Subgroup{"Privacy mode",
                 {{"privacy_mode_1", "privacy_mode_impl_mag_tip"},
                  {"privacy_mode_2", "privacy_mode_impl_virtual_display_tip"}}}}},
      {"Keyboard",
       {Subgroup{"Keyboard mode",
                 {{"keyboard_mode_legacy", "Legacy mode"},
                  {"keyboard_mode_map", "Map mode"},
                  {"keyboard_mode_translate", "Translate mode"}}},
        Entry{"toggle_view_only", "View Mode"}, Entry{"toggle_show_my_cursor", "Show my cursor"},
        Entry{"toggle_swap_ctrl_cmd", "Swap control-command key"},
        Entry{"toggle_relative_mouse_mode", "Relative mouse mode"},
        Entry{"toggle_reverse_mouse_wheel", "Reverse mouse wheel"},
        Entry{"toggle_swap_left_right_mouse", "swap-left-right-mouse"}}},
      {"Chat", {Entry{"toggle_chat", "Text chat"}, Entry{"toggle_voice_call", "Voice call"}}},
      {"Other",
       {Entry{"pin_toolbar", "Pin Toolbar"}, Entry{"toggle_fullscreen", "Toggle fullscreen"},
        Entry{"toggle_toolbar", "Toggle toolbar"}, Entry{"close_tab", "Close tab"},
        Entry{"switch_tab_next", "Switch to next tab"}, Entry{"switch_tab_prev", "Switch to previous tab"}}},
  };
  return kGroups;
}

std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups) {
  std::vector<Entry> entries;
  for (const KeyboardShortcutActionGroup& group : groups) {
    for (const KeyboardShortcutActionGroupChild& child : group.children) {
      if (const Entry* entry = std::get_if<Entry>(&child)) {
        entries.push_back(*entry);
      } else {
        const std::vector<Entry>& inner = std::get<Subgroup>(child).entries;
        entries.insert(entries.end(), inner.begin(), inner.end());
      }
    }
  }
  return entries;
}

std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities) {
  const auto offered = [&](const Entry& entry) { return isShortcutActionOffered(entry.actionId, capabilities); };
  std::vector<KeyboardShortcutActionGroup> groups;
  for (const KeyboardShortcutActionGroup& group : kKeyboardShortcutActionGroups()) {
    KeyboardShortcutActionGroup kept{group.label, {}};
    for (const KeyboardShortcutActionGroupChild& child : group.children) {
      if (const Entry* entry = std::get_if<Entry>(&child)) {
        if (offered(*entry)) kept.children.push_back(*entry);
        continue;
      }
      const Subgroup& subgroup = std::get<Subgroup>(child);
      Subgroup keptSubgroup{subgroup.label, {}};
      for (const Entry& entry : subgroup.entries) {
        if (offered(entry)) keptSubgroup.entries.push_back(entry);
      }
      if (!keptSubgroup.entries.empty()) kept.children.push_back(std::move(keptSubgroup));
    }
    if (!kept.children.empty()) groups.push_back(std::move(kept));
  }
  return groups;
}

}  // namespace vantor::ui
