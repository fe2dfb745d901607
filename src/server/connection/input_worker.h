#pragma once

// The input thread of a connection: applies the peer's mouse, key and pointer input strictly in
// the order it was received, so that slow injection never holds up the connection's task. The
// connection queues items; the thread hands each to the input service.

#include "proto/message.pb.h"
#include "src/server/channel.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/input_service/injection_tasks.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace vantor::server {

namespace input_item {
struct Mouse {
  zqh::MouseEvent event;
  ConnId conn = 0;
  std::string text;     // the peer's pointer label
  uint32_t colour = 0;  // ARGB of the peer's pointer
  bool inject = false;
  bool overlay = false;  // draw the peer's pointer on this screen
};
// With `press` set a key goes down and up again (text is typed once); otherwise it is applied
// once as it is.
struct Key {
  zqh::KeyEvent event;
  bool press = false;
};
struct Pointer {
  zqh::PointerDeviceEvent event;
  ConnId conn = 0;
};
struct BlockInput {};
struct UnblockInput {};
// The release of a key code the peer left pressed when its connection ended: applied after the
// items queued before it, so that a press still waiting here cannot follow its own release.
struct ReleaseKey {
  uint32_t key_code = 0;
};
// The same for a key of the legacy path, named as the input service records it.
struct ReleaseHeldKey {
  input_service::PendingKeyRelease key;
};
}  // namespace input_item

using InputItem = std::variant<input_item::Mouse, input_item::Key, input_item::Pointer, input_item::BlockInput,
                               input_item::UnblockInput, input_item::ReleaseKey, input_item::ReleaseHeldKey>;
using InputSender = ChannelSender<InputItem>;
using InputReceiver = ChannelReceiver<InputItem>;

// How long one wait for the next item lasts before the thread looks again.
inline constexpr std::chrono::milliseconds kInputWait{500};

// Thread body: marks injected events, renews the injection event source, then applies items
// until every sender is gone and the queue is empty.
void input_worker(InputReceiver rx);

// Starts `input_worker` on a thread of its own and returns the queue's sender. The thread is
// not waited for: it ends by itself once the sender (and its copies) are gone and what was
// queued has been applied.
InputSender start_input_worker(ConnId conn);

// Releases every key the input service holds down once each input thread running now has applied
// what was queued to it so far, and behind the injection of those items: a press still waiting
// there would otherwise follow its release and stay down. Returns at once.
void release_held_keys_behind_queued_input();

// The queue operations; an item for a thread that has ended is dropped silently.
void queue_mouse_input(const InputSender& tx, const zqh::MouseEvent& event, ConnId conn, const std::string& text,
                       uint32_t colour, bool inject, bool overlay);
void queue_key_input(const InputSender& tx, const zqh::KeyEvent& event, bool press);
void queue_pointer_input(const InputSender& tx, const zqh::PointerDeviceEvent& event, ConnId conn);

}  // namespace vantor::server
