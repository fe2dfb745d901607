#pragma once

// Screenshots of the peer's display. The peer's answer (PNG bytes or an error text) waits in
// one process-wide store until the user saves it, copies it to the clipboard or dismisses it.
// A newer answer replaces an unhandled one, whichever session asked.

#include "proto/message.pb.h"

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace vantor::client {

class SessionEventSink;

// Replaces the stored screenshot (an empty answer is stored too).
void store_screenshot(std::string bytes);

// Stores the answer's bytes and tells the view that asked ("screenshot" with "msg").
void handle_screenshot_response(SessionEventSink& sink, const zqh::ScreenshotResponse& response);

// What the user chose for the stored screenshot: "0" plus one separator character and a path
// saves, "1..." copies, anything else dismisses.
struct ScreenshotAction {
  struct SaveAs {
    std::string path;
  };
  struct CopyToClipboard {};
  struct Discard {};
  std::variant<SaveAs, CopyToClipboard, Discard> action;

  static ScreenshotAction parse(std::string_view text);
};

// Writes a clipboard entry to the local clipboard.
using ClipboardWriter = std::function<void(const zqh::Clipboard&)>;

// Carries out the user's action on the stored screenshot and answers the empty text on
// success, else the error ("No cached screenshot", or why saving failed; the screenshot is
// then kept so that another path can be tried).
std::string handle_screenshot_action(std::string_view action, const ClipboardWriter& write_clipboard);

}  // namespace vantor::client
