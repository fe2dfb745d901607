#pragma once
// Fixed texts of the login answer and the small rules around them. Both sides compare these
// texts word for word.

#include <chrono>
#include <string>
#include <string_view>

namespace base::login {

inline constexpr std::string_view kWrongPassword = "Wrong Password";
inline constexpr std::string_view kNoPasswordAccess = "No Password Access";
inline constexpr std::string_view k2faRequired = "2FA Required";
inline constexpr std::string_view kWrong2faCode = "Wrong 2FA Code";
// The controlled side's two-factor setting is damaged or not its own: nobody can pass it.
inline constexpr std::string_view k2faUnreadable =
    "Two-factor authentication is misconfigured on the remote device; its owner must set it up again";
inline constexpr std::string_view kOffline = "Offline";
inline constexpr std::string_view kNoFileTransfer = "No permission of file transfer";
inline constexpr std::string_view kNoTunnel = "No permission of IP tunneling";
inline constexpr std::string_view kNoCamera = "No permission of viewing camera";
inline constexpr std::string_view kNoTerminal = "No permission of terminal";
inline constexpr std::string_view kConnectionNotAllowed = "Connection not allowed";
inline constexpr std::string_view kIdBlocked = "Your ID is blocked by the peer";
inline constexpr std::string_view kIpBlocked = "Your ip is blocked by the peer";
inline constexpr std::string_view kMainWindowNotOpen = "The main window is not open";
inline constexpr std::string_view kTooManyWrongAttempts = "Too many wrong attempts";
inline constexpr std::string_view kTryOneMinuteLater = "Please try 1 minute later";
inline constexpr std::string_view kTrustedDeviceAuthFailed = "Trusted-device authentication failed";
inline constexpr std::string_view kTrustedDeviceEnrollFailed = "Trusted-device enrollment failed";
inline constexpr std::string_view kEmptyPassword = "Empty Password";
inline constexpr std::string_view kWaylandLoginScreen = "Wayland login screen is not supported";

// "Please try again in N second(s)." for the remaining wait, N rounded up and at least 1.
std::string retry_wait_text(std::chrono::milliseconds remaining);

// "Too many wrong attempts for IPv6 prefix /<length>"
std::string ipv6_prefix_blocked_text(int prefix_length);

}  // namespace base::login
