#pragma once

// Wake-on-LAN helpers behind `main_wol`, shared with its tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor::ui_ffi {

// "aa:bb:cc:dd:ee:ff", "aa-bb-cc-dd-ee-ff" or "aabbccddeeff"; nothing for any other text.
std::optional<std::array<uint8_t, 6>> parse_mac_address(std::string_view text);
// Six bytes 0xFF, then the address sixteen times.
std::array<uint8_t, 102> magic_packet(const std::array<uint8_t, 6>& mac);

}  // namespace vantor::ui_ffi
