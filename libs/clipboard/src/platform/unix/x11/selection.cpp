/*
 * Serves, reads and watches the X11 clipboard through xcb, each role on a connection and window of
 * its own. The owner passes offers through a mutex-guarded slot to a background thread, which
 * takes the selection, answers requests and sends large data in INCR pieces. The reader runs on
 * the caller's thread under one lock: it fetches the owner's target list, then converts the wanted
 * targets in turn, bounded by a step time-out and an overall deadline. The watcher blocks and
 * reports XFixes owner changes until a stop descriptor fires. A small connection wrapper gives
 * them atoms and timed event waits.
 */
#include "libs/clipboard/src/platform/unix/x11/selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace clipboard::platform::unix::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// A whole read may take as long as this many of its step time-outs.
constexpr int kReadSteps = 20;

// xcb hands out replies and events allocated with malloc, so they must go back through free, not
// delete.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter<xcb_generic_event_t>>;

// One server connection with an unmapped window of its own and an atom cache.
struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_window_t root = 0;
  xcb_visualid_t visual = 0;
  // Kept as a member because `replace_window` must give the next window the same event mask;
  // without it the reader would get no property events after its first abandoned transfer.
  uint32_t window_events = 0;
  std::map<std::string, xcb_atom_t> atoms;

  ~Conn() {
    // A connection that failed to open is still a non-null object that has to be released, so this
    // tests the pointer and not the error state.
    if (c) xcb_disconnect(c);
  }

  bool open(const std::string& display, uint32_t event_mask, std::string& error) {
    int screen_number = 0;
    c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    // xcb_connect reports failure through the error state of the object it returns, so the null
    // test alone would let a dead connection through.
    if (!c || xcb_connection_has_error(c)) {
      error = "cannot open X display " + (display.empty() ? std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)") : display);
      return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator moves on
    // once. `rem` reaches 0 when the number is past the last screen, and `it.data` must not be
    // read then.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      error = "X display has no screen";
      return false;
    }
    root = it.data->root;
    visual = it.data->root_visual;
    window_events = event_mask;
    create_window();
    return true;
  }

  // Puts a new window in place of ours. What an owner still sends to the old one (the late
  // pieces of a transfer we gave up on) then meets a destroyed window, not our next read.
  void replace_window() {
    xcb_destroy_window(c, window);
    create_window();
  }

  void create_window() {
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_EVENT_MASK, &window_events);
    xcb_flush(c);
  }

  bool broken() const { return xcb_connection_has_error(c) != 0; }

  // Costs a round trip on the first use of a name and none after that. A failed intern is not
  // cached, so a later call asks again.
  xcb_atom_t atom(const std::string& name) {
    auto found = atoms.find(name);
    if (found != atoms.end()) return found->second;
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    if (a != XCB_ATOM_NONE) atoms.emplace(name, a);
    return a;
  }

  // Interns many names with one round trip.
  std::vector<xcb_atom_t> atoms_of(const std::vector<std::string>& names) {
    // All requests go out before the first reply is awaited; pairing them one by one would cost a
    // round trip per name. The result has the length and order of `names`, with XCB_ATOM_NONE
    // where a reply failed, since callers index it by position.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& n : names) cookies.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(n.size()), n.data()));
    std::vector<xcb_atom_t> out;
    for (size_t i = 0; i < names.size(); ++i) {
      Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
      out.push_back(reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE});
      if (reply) atoms.emplace(names[i], reply->atom);
    }
    return out;
  }

  // Opens the connection, reporting property changes, and interns `names` in order; false with
  // `error` set when the display or any of the atoms is missing.
  bool open_with_atoms(const std::string& display, const std::vector<std::string>& names,
                       std::vector<xcb_atom_t>& out, std::string& error) {
    // The property-change mask is needed by both users of this method: the owner draws its time
    // stamp from such an event, and the reader learns from them that the next INCR piece has
    // arrived.
    if (!open(display, XCB_EVENT_MASK_PROPERTY_CHANGE, error)) return false;
    out = atoms_of(names);
    if (std::find(out.begin(), out.end(), XCB_ATOM_NONE) == out.end()) return true;
    error = "cannot intern the clipboard atoms";
    return false;
  }

  // Sends all requests first, as `atoms_of` does. An atom whose name can't be fetched yields an
  // empty string, so the result stays aligned with `list`.
  std::vector<std::string> names_of(const std::vector<xcb_atom_t>& list) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (auto a : list) cookies.push_back(xcb_get_atom_name(c, a));
    std::vector<std::string> out;
    for (auto& cookie : cookies) {
      Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
      // The name in the reply has no terminating zero, so its length must be passed along.
      out.emplace_back(reply ? std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                             : std::string());
    }
    return out;
  }

  // Waits until an event satisfies `want` or `deadline` passes; other events go to `other`.
  template <class Want, class Other>
  Event wait_for(Clock::time_point deadline, Want want, Other other) {
    // Returns null both when the deadline passes and when the connection breaks; callers tell the
    // two apart with `broken()`. Nothing is flushed here, so a request whose answer is awaited
    // must have been flushed before the call.
    for (;;) {
      // Queued events are drained before the deadline is looked at, so an answer that has already
      // arrived is returned even if time is up. It also has to come before the poll: events xcb
      // has already read into its queue no longer make the descriptor readable.
      while (Event ev{xcb_poll_for_event(c)}) {
        if (want(ev.get())) return ev;
        other(ev.get());
      }
      if (broken()) return nullptr;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      // One sleep is capped at a second, which also keeps a far-off deadline within the range of
      // int; the loop then works out the remaining time anew.
      poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
  }
};

// The top bit marks events sent by another client through SendEvent, which is how SelectionNotify
// arrives: 159 on the wire becomes 31, XCB_SELECTION_NOTIFY. Comparing without the mask would miss
// it.
uint8_t event_type(const xcb_generic_event_t* ev) { return ev->response_type & 0x7f; }

// The largest property we write in one request, leaving room for the request header.
size_t chunk_size(xcb_connection_t* c) {
  // xcb counts the maximum request in 4-byte units. A limit of 65535 units gives 262140 bytes,
  // less 1024 is 261116, which is used as it is; larger limits end at the cap of 262144, and tiny
  // ones at the floor of 1024.
  size_t max_request = size_t{xcb_get_maximum_request_length(c)} * 4;
  return std::clamp<size_t>(max_request > 1024 ? max_request - 1024 : 1024, 1024, size_t{256} << 10);
}

}  // namespace

// An offer carries either ready bytes or a provider, and the three factories set one and leave the
// other null. `bytes_of` relies on this, looking at the data first and calling the provider only
// without it.
Offer Offer::bytes(std::string target, Bytes data) {
  return Offer{std::move(target), std::make_shared<const Bytes>(std::move(data)), nullptr};
}
Offer Offer::shared(std::string target, std::shared_ptr<const Bytes> data) {
  return Offer{std::move(target), std::move(data), nullptr};
}
// The provider runs later, on the owner thread, when some client first asks for this target. What
// it captures must stay valid until then and be usable from that thread.
Offer Offer::lazy(std::string target, Provider provider) {
  return Offer{std::move(target), nullptr, std::move(provider)};
}

// ---------------------------------------------------------------------------------------------
// Owner

struct SelectionOwner::Impl {
  Conn conn;
  int wake_fd = -1;
  std::thread thread;
  // The two flags are atomic because the owner thread sets them while other threads may read them
  // without the mutex.
  std::atomic<bool> owned{false};
  std::atomic<bool> broken{false};

  // Guards the hand-over between `offer` and the owner thread: the fields from `pending` to
  // `stopping`. The connection and the state further down belong to the thread once it runs and
  // are used without the lock.
  std::mutex mutex;
  std::condition_variable done_cv;
  // A single slot, not a queue: a newer offer overwrites one the thread has not picked up yet.
  std::optional<std::vector<Offer>> pending;
  // Ticket numbers: `asked` is the last one given out by `offer`, `answered` the last one whose
  // outcome is stored in `last_ok` and `last_error`.
  uint64_t asked = 0, answered = 0;
  bool last_ok = false;
  std::string last_error;
  bool stopping = false;

  // Owner-thread state.
  struct Served {
    Offer offer;
    xcb_atom_t atom = XCB_ATOM_NONE;
    std::shared_ptr<const Bytes> made;  // a lazy offer's bytes once asked
    bool refused = false;
  };
  std::vector<Served> served;
  // Server time of our latest successful take. Requests and clears with an earlier time belong to
  // a previous ownership and are ignored.
  xcb_timestamp_t acquired = 0;
  xcb_atom_t clipboard = 0, targets = 0, timestamp = 0, multiple = 0, incr = 0, stamp_prop = 0, atom_type = 0,
             integer = 0;
  size_t chunk = 0;
  struct Transfer {
    xcb_window_t window;
    xcb_atom_t property;
    xcb_atom_t type;
    // Shared with the offer, so that a transfer under way can run to its end after the selection
    // is lost and `served` is cleared.
    std::shared_ptr<const Bytes> data;
    size_t offset = 0;
    Clock::time_point last;
  };
  std::vector<Transfer> transfers;

  ~Impl() {
    if (wake_fd >= 0) close(wake_fd);
  }

  // The eventfd adds up its writes, so several wakes may merge into one. That loses nothing, as
  // the thread looks at the current `pending` and `stopping` and not at the count.
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd, &one, sizeof one);
  }

  // Each round picks up a pending offer, drains the X events, drops stalled transfers and then
  // sleeps until the server or `wake` has something. The mutex is not held during the take or
  // while requests are answered, so a slow provider does not block callers from placing an offer.
  void loop() {
    for (;;) {
      std::optional<std::vector<Offer>> take;
      uint64_t ticket = 0;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        if (pending) {
          take = std::move(pending);
          // Moving out of an optional leaves it engaged, so without the reset the next round would
          // take the selection again with a moved-from list.
          pending.reset();
          // Read under the same lock as the offers, so the ticket belongs to exactly this list. An
          // offer placed during the take gets a higher number and is picked up next round.
          ticket = asked;
        }
      }
      if (take) {
        std::string error;
        bool ok = take_selection(std::move(*take), error);
        std::lock_guard lock(mutex);
        answered = ticket;
        last_ok = ok;
        last_error = error;
        done_cv.notify_all();
      }
      while (Event ev{xcb_poll_for_event(conn.c)}) handle(ev.get());
      xcb_flush(conn.c);
      if (conn.broken()) {
        owned = false;
        broken = true;
        std::unique_lock lock(mutex);
        // Keep answering offers with the error until the owner is destroyed.
        while (!stopping) {
          if (pending) {
            pending.reset();
            answered = asked;
            last_ok = false;
            last_error = "the X connection of the clipboard owner broke";
            done_cv.notify_all();
          }
          // `offer` signals the eventfd and not this condition variable, so the short time-out is
          // what makes the loop notice a new offer here. The wait releases the mutex, without
          // which `offer` could not place one.
          done_cv.wait_for(lock, std::chrono::milliseconds(50));
        }
        return;
      }
      expire_transfers();
      pollfd fds[2] = {{xcb_get_file_descriptor(conn.c), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      // With no transfer open there is nothing to expire, so the sleep has no limit; otherwise the
      // thread wakes at least once a second to look for stalled requestors.
      poll(fds, 2, transfers.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        // Resets the counter to zero; left unread, the descriptor would stay readable and the loop
        // would spin.
        [[maybe_unused]] auto n = read(wake_fd, &count, sizeof count);
      }
    }
  }

  bool take_selection(std::vector<Offer> offers, std::string& error) {
    std::vector<std::string> names;
    for (const auto& o : offers) names.push_back(o.target);
    auto atoms = conn.atoms_of(names);
    served.clear();
    for (size_t i = 0; i < offers.size(); ++i) {
      // An offer whose target can't be interned is left out, and the take goes on with the others.
      if (atoms[i] == XCB_ATOM_NONE) continue;
      served.push_back(Served{std::move(offers[i]), atoms[i], nullptr, false});
    }
    // A server time stamp for the take: the time of a property change on our own window.
    xcb_change_property(conn.c, XCB_PROP_MODE_APPEND, conn.window, stamp_prop, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(conn.c);
    Event ev = conn.wait_for(
        Clock::now() + std::chrono::seconds(2),
        [&](xcb_generic_event_t* e) {
          if (event_type(e) != XCB_PROPERTY_NOTIFY) return false;
          auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
          return p->window == conn.window && p->atom == stamp_prop;
        },
        [&](xcb_generic_event_t* e) { handle(e); });
    if (!ev) {
      error = "the X server gave no time stamp for the clipboard take";
      return false;
    }
    xcb_timestamp_t time = reinterpret_cast<xcb_property_notify_event_t*>(ev.get())->time;
    // The server silently ignores the request if the time is older than the last change of the
    // selection, so success is known only by asking for the owner afterwards.
    xcb_set_selection_owner(conn.c, conn.window, clipboard, time);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn.c, xcb_get_selection_owner(conn.c, clipboard), nullptr));
    if (!owner || owner->owner != conn.window) {
      owned = false;
      error = "the X server did not give us the clipboard";
      return false;
    }
    // Requests that arrive during the round trip above stay in xcb's queue and are handled later
    // by `loop`, when `acquired` and `owned` already describe the new take.
    acquired = time;
    owned = true;
    return true;
  }

  void handle(xcb_generic_event_t* ev) {
    switch (event_type(ev)) {
      case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
        // The time test drops a late clear from an earlier ownership: with `acquired` at 700, a
        // clear stamped 500 must not end the present one.
        if (e->selection == clipboard && e->owner == conn.window && e->time >= acquired) {
          owned = false;
          served.clear();
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        // A requestor deletes the property once it has read it, which is its signal for the next
        // piece. The new-value events caused by our own writes must not count, or pieces would be
        // overwritten unread.
        if (e->state == XCB_PROPERTY_DELETE) step_transfer(e->window, e->atom);
        break;
      }
      default:
        break;  // errors of requests on windows that went away, and the like
    }
  }

  // Gives null when there is nothing to send, which `answer` turns into a refusal. A provider runs
  // at most once per take, as both its bytes and its refusal are remembered. It runs on the owner
  // thread, so other requests wait meanwhile, and it must not call `offer`, which waits for this
  // same thread.
  std::shared_ptr<const Bytes> bytes_of(Served& s) {
    if (s.offer.data) return s.offer.data;
    if (s.refused) return nullptr;
    if (!s.made && s.offer.provider) {
      auto made = s.offer.provider();
      if (!made) {
        s.refused = true;
        return nullptr;
      }
      s.made = std::make_shared<const Bytes>(std::move(*made));
    }
    return s.made;
  }

  void answer(xcb_selection_request_event_t* req) {
    // Old clients may leave the property unset; by the ICCCM convention the target's name then
    // serves as the property.
    xcb_atom_t property = req->property == XCB_ATOM_NONE ? req->target : req->property;
    // A new request into a property ends a transfer the requestor gave up on there: its pieces
    // must not go on into the new answer.
    auto stale = std::find_if(transfers.begin(), transfers.end(),
                              [&](const Transfer& x) { return x.window == req->requestor && x.property == property; });
    if (stale != transfers.end()) finish_transfer(stale);
    bool ok = false;
    // A request stamped before our take was meant for the previous owner and is refused; one with
    // XCB_CURRENT_TIME carries no time to check.
    bool ours = owned && req->selection == clipboard && req->owner == conn.window &&
                (req->time == XCB_CURRENT_TIME || req->time >= acquired);
    if (ours && req->target == targets) {
      std::vector<xcb_atom_t> list = {targets, timestamp};
      for (const auto& s : served) list.push_back(s.atom);
      xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, req->requestor, property, atom_type, 32,
                          static_cast<uint32_t>(list.size()), list.data());
      ok = true;
    } else if (ours && req->target == timestamp) {
      xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, req->requestor, property, integer, 32, 1, &acquired);
      ok = true;
    } else if (ours && req->target != multiple) {
      auto found = std::find_if(served.begin(), served.end(), [&](const Served& s) { return s.atom == req->target; });
      if (found != served.end()) {
        if (auto data = bytes_of(*found)) {
          // Data of exactly `chunk` bytes still goes out whole; one byte more starts a transfer in
          // pieces.
          if (data->size() > chunk) {
            uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Must come before the INCR property is written: the requestor's deletion of it asks
            // for the first piece, and we would miss that event if the mask were set later.
            xcb_change_window_attributes(conn.c, req->requestor, XCB_CW_EVENT_MASK, &events);
            // For INCR the property holds a size instead of data. The format has room for 32 bits
            // only, hence the cap.
            uint32_t size = static_cast<uint32_t>(std::min<size_t>(data->size(), UINT32_MAX));
            xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, req->requestor, property, incr, 32, 1, &size);
            transfers.push_back(Transfer{req->requestor, property, req->target, data, 0, Clock::now()});
          } else {
            xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, req->requestor, property, req->target, 8,
                                static_cast<uint32_t>(data->size()), data->data());
          }
          ok = true;
        }
      }
    }
    // The event is sent as the 32 bytes of the wire form.
    char buffer[32] = {};
    // The event struct is shorter than the 32 bytes xcb_send_event reads, so it is laid over a
    // zeroed buffer of the full size.
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(buffer);
    notify->response_type = XCB_SELECTION_NOTIFY;
    notify->time = req->time;
    notify->requestor = req->requestor;
    notify->selection = req->selection;
    notify->target = req->target;
    // An unset property tells the requestor that the conversion was refused. The notice goes out
    // either way, as a client without an answer would wait for its time-out.
    notify->property = ok ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(conn.c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
    xcb_flush(conn.c);
  }

  // Sends the next piece. With a chunk of 262144, data of 600000 bytes goes out as 262144, 262144,
  // 75712 and then 0 bytes, each after the requestor has deleted the one before.
  void step_transfer(xcb_window_t window, xcb_atom_t property) {
    auto t = std::find_if(transfers.begin(), transfers.end(),
                          [&](const Transfer& x) { return x.window == window && x.property == property; });
    if (t == transfers.end()) return;
    size_t n = std::min(chunk, t->data->size() - t->offset);
    xcb_change_property(conn.c, XCB_PROP_MODE_REPLACE, window, property, t->type, 8, static_cast<uint32_t>(n),
                        t->data->data() + t->offset);
    t->offset += n;
    t->last = Clock::now();
    if (n == 0) finish_transfer(t);  // the empty piece ends the transfer
    xcb_flush(conn.c);
  }

  // Erasing invalidates iterators into `transfers`, so callers must not use theirs afterwards; the
  // window is copied first for the same reason.
  void finish_transfer(std::vector<Transfer>::iterator t) {
    xcb_window_t window = t->window;
    transfers.erase(t);
    // One window can have several transfers open on different properties. Its events may be given
    // up only with the last of them, or the others would stall.
    bool more = std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& x) { return x.window == window; });
    if (!more) {
      uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(conn.c, window, XCB_CW_EVENT_MASK, &none);
    }
  }

  // A requestor that stops taking pieces (it quit, or hangs) is given up on.
  void expire_transfers() {
    auto now = Clock::now();
    for (auto t = transfers.begin(); t != transfers.end();) {
      if (now - t->last > std::chrono::seconds(10)) {
        finish_transfer(t);
        // The erase has invalidated `t`, so the scan starts over; it ends because each restart
        // leaves one transfer fewer.
        t = transfers.begin();
      } else {
        ++t;
      }
    }
  }
};

// Reads `impl_->owned` through the member because the parameter is already moved from. Members are
// initialised in order of declaration, so `impl_` has to be declared ahead of `owned_`.
SelectionOwner::SelectionOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), owned_(impl_->owned) {}

std::unique_ptr<SelectionOwner> SelectionOwner::open(const std::string& display, std::string& error) {
  auto impl = std::make_unique<Impl>();
  std::vector<xcb_atom_t> atoms;
  if (!impl->conn.open_with_atoms(
          display, {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR", "VANTOR_OWNER_TIME", "ATOM", "INTEGER"},
          atoms, error))
    return nullptr;
  impl->clipboard = atoms[0];
  impl->targets = atoms[1];
  impl->timestamp = atoms[2];
  impl->multiple = atoms[3];
  impl->incr = atoms[4];
  impl->stamp_prop = atoms[5];
  impl->atom_type = atoms[6];
  impl->integer = atoms[7];
  impl->chunk = chunk_size(impl->conn.c);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    error = "eventfd: " + std::string(std::strerror(errno));
    return nullptr;
  }
  Impl* raw = impl.get();
  // Started last, since the thread reads the atoms, the chunk size and the descriptor without a
  // lock. From here on the connection is used by that thread alone.
  impl->thread = std::thread([raw] { raw->loop(); });
  return std::unique_ptr<SelectionOwner>(new SelectionOwner(std::move(impl)));
}

SelectionOwner::~SelectionOwner() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // The thread may be waiting in one of two places: on the condition variable after a broken
    // connection, or in poll. This reaches the first and `wake` the second.
    impl_->done_cv.notify_all();
  }
  impl_->wake();
  // The join must come before `impl_` is destroyed, as the thread uses its connection and
  // descriptor to the last. A provider that is running delays it until it returns.
  impl_->thread.join();
}

bool SelectionOwner::connected() const { return !impl_->broken.load(); }

// Blocks until the owner thread has dealt with this offer or a newer one. If calls with tickets 1
// and 2 both come before the thread looks, it sees only the second list and answers 2; the first
// caller then finds 2 instead of 1 and reports that it was replaced.
bool SelectionOwner::offer(std::vector<Offer> offers, std::string& error) {
  std::unique_lock lock(impl_->mutex);
  impl_->pending = std::move(offers);
  uint64_t ticket = ++impl_->asked;
  impl_->wake();
  // The take itself is bounded by 2 s on the owner thread; the margin covers a busy owner.
  if (!impl_->done_cv.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->answered >= ticket; })) {
    error = "the clipboard owner thread did not answer";
    return false;
  }
  if (impl_->answered != ticket) {
    error = "a newer clipboard write replaced this one";
    return false;
  }
  error = impl_->last_error;
  return impl_->last_ok;
}

// ---------------------------------------------------------------------------------------------
// Reader

struct SelectionReader::Impl {
  Conn conn;
  xcb_atom_t clipboard = 0, targets = 0, incr = 0, property = 0;
  // The end of the whole read in progress: an owner that sends each piece just in time must
  // still not hold the read (and every clipboard user waiting behind it) for long.
  Clock::time_point deadline = Clock::time_point::max();

  enum class Got { Data, Absent, Timeout, Failed, TooLarge, TooSlow };

  // Ends a step at the earlier of its own time-out and the end of the whole read. With a time-out
  // of 500 ms the read has 10 s, so a step begun at 9.7 s gets only 300 ms.
  Clock::time_point step_end(std::chrono::milliseconds timeout) const { return std::min(Clock::now() + timeout, deadline); }
  // Why a wait that ended at `end` got nothing.
  Got ran_out(Clock::time_point end) const {
    if (conn.broken()) return Got::Failed;
    // `step_end` returns the deadline itself when that cuts the step short, so equality tells a
    // used-up read from one silent step.
    return end == deadline ? Got::TooSlow : Got::Timeout;
  }

  // Reads and deletes our property; INCR as its type means a transfer in pieces follows.
  bool take_property(Bytes& out, xcb_atom_t& type, size_t max_bytes) {
    uint32_t offset = 0;
    for (;;) {
      // Offset and length count in 4-byte units, so one request fetches up to 4 MiB. A partial
      // answer is a multiple of 4 bytes long, which keeps `len / 4` exact for the next offset.
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          conn.c, xcb_get_property(conn.c, 0, conn.window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, 1 << 20),
          nullptr));
      if (!reply) return false;
      type = reply->type;
      int len = xcb_get_property_value_length(reply.get());
      auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
      // Checked before copying, so `out` never grows past the limit. The property is then left
      // undeleted, which keeps an INCR owner from sending more.
      if (out.size() + static_cast<size_t>(len) > max_bytes) return false;
      out.insert(out.end(), value, value + len);
      offset += static_cast<uint32_t>(len / 4);
      if (reply->bytes_after == 0) break;
    }
    // Deleted only after the whole value has been read, because in an INCR transfer the deletion
    // makes the owner write the next piece over it.
    xcb_delete_property(conn.c, conn.window, property);
    xcb_flush(conn.c);
    return true;
  }

  // A conversion given up on midway (no answer in time, too large, too slow) may still be
  // answered or sent on in pieces later: the next one asks from a new window, so that nothing
  // of it is taken.
  Got convert(xcb_atom_t target, std::chrono::milliseconds timeout, size_t max_bytes, Bytes& out) {
    const Got got = transfer(target, timeout, max_bytes, out);
    if (got == Got::Timeout || got == Got::TooLarge || got == Got::TooSlow) conn.replace_window();
    return got;
  }

  Got transfer(xcb_atom_t target, std::chrono::milliseconds timeout, size_t max_bytes, Bytes& out) {
    // Drops events left from earlier conversions, so that an old notice for the same target can't
    // be taken for the answer to this one.
    while (Event stale{xcb_poll_for_event(conn.c)}) {
    }
    xcb_delete_property(conn.c, conn.window, property);
    xcb_convert_selection(conn.c, conn.window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(conn.c);
    const Clock::time_point answer_end = step_end(timeout);
    Event ev = conn.wait_for(
        answer_end,
        [&](xcb_generic_event_t* e) {
          if (event_type(e) != XCB_SELECTION_NOTIFY) return false;
          auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
          // After a conversion was given up on, `conn.window` is a new one, so a late answer to
          // the old window fails this test.
          return n->requestor == conn.window && n->target == target;
        },
        [](xcb_generic_event_t*) {});
    if (!ev) return ran_out(answer_end);
    if (reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property == XCB_ATOM_NONE) return Got::Absent;
    xcb_atom_t type = XCB_ATOM_NONE;
    Bytes first;
    if (!take_property(first, type, max_bytes)) return conn.broken() ? Got::Failed : Got::TooLarge;
    // For an ordinary answer `first` is the data itself; for INCR it holds only a size hint, which
    // is thrown away.
    if (type != incr) {
      out = std::move(first);
      return Got::Data;
    }
    out.clear();
    for (;;) {
      const Clock::time_point piece_end = step_end(timeout);
      Event step = conn.wait_for(
          piece_end,
          [&](xcb_generic_event_t* e) {
            if (event_type(e) != XCB_PROPERTY_NOTIFY) return false;
            auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return p->window == conn.window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
          },
          [](xcb_generic_event_t*) {});
      if (!step) return ran_out(piece_end);
      Bytes piece;
      // The limit holds for the sum of the pieces. The subtraction can't wrap, as each piece
      // accepted so far fitted into what was left.
      if (!take_property(piece, type, max_bytes - out.size())) return conn.broken() ? Got::Failed : Got::TooLarge;
      if (piece.empty()) return Got::Data;
      out.insert(out.end(), piece.begin(), piece.end());
    }
  }

  xcb_window_t owner() {
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(conn.c, xcb_get_selection_owner(conn.c, clipboard), nullptr));
    // A failed request looks the same as a selection without an owner, so callers check `broken()`
    // after this to tell them apart.
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  }
  bool has_owner() { return owner() != XCB_WINDOW_NONE; }

  // Reads the owner's target list as raw 32-bit atoms. An owner that refuses the request leaves
  // `list` empty and is not an error, while silence for one step counts as occupied, so a caller
  // can tell it from a failure.
  ReadResult list_targets(std::chrono::milliseconds timeout, std::vector<xcb_atom_t>& list) {
    ReadResult result;
    Bytes raw;
    switch (convert(targets, timeout, 1 << 20, raw)) {
      case Got::Data:
        // The division drops trailing bytes that don't make a whole atom: 10 bytes give 2 atoms,
        // and only 8 are copied.
        list.resize(raw.size() / 4);
        std::memcpy(list.data(), raw.data(), list.size() * 4);
        break;
      case Got::Absent:
        break;
      case Got::Timeout:
        result.status = ReadStatus::Occupied;
        result.error = "the clipboard owner did not answer in time";
        break;
      case Got::Failed:
      case Got::TooLarge:
      case Got::TooSlow:
        result.status = ReadStatus::Failed;
        result.error = "cannot read the clipboard targets";
        break;
    }
    return result;
  }
};

SelectionReader::SelectionReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SelectionReader::~SelectionReader() = default;

std::unique_ptr<SelectionReader> SelectionReader::open(const std::string& display, std::string& error) {
  auto impl = std::make_unique<Impl>();
  std::vector<xcb_atom_t> atoms;
  if (!impl->conn.open_with_atoms(display, {"CLIPBOARD", "TARGETS", "INCR", "VANTOR_CLIPBOARD_READ"}, atoms, error))
    return nullptr;
  impl->clipboard = atoms[0];
  impl->targets = atoms[1];
  impl->incr = atoms[2];
  impl->property = atoms[3];
  return std::unique_ptr<SelectionReader>(new SelectionReader(std::move(impl)));
}

ReadResult SelectionReader::targets(std::chrono::milliseconds timeout, std::vector<std::string>& names) {
  // Held for the whole exchange, since the window, its property, the event queue and the deadline
  // serve one read at a time.
  std::lock_guard lock(mutex_);
  impl_->deadline = Clock::now() + timeout * kReadSteps;
  names.clear();
  if (impl_->conn.broken()) return ReadResult{ReadStatus::Failed, "the X connection of the clipboard reader broke", {}};
  const bool owned = impl_->has_owner();
  // Checked again because a connection that breaks during the owner query would otherwise pass for
  // an empty clipboard.
  if (impl_->conn.broken()) return ReadResult{ReadStatus::Failed, "the X connection of the clipboard reader broke", {}};
  if (!owned) return {};
  std::vector<xcb_atom_t> list;
  auto result = impl_->list_targets(timeout, list);
  if (result.status == ReadStatus::Ok) names = impl_->conn.names_of(list);
  return result;
}

ReadResult SelectionReader::read(const std::vector<std::string>& wanted, std::chrono::milliseconds timeout,
                                 size_t max_bytes) {
  std::lock_guard lock(mutex_);
  auto& impl = *impl_;
  // Set once for all attempts, so starting again after an owner change does not extend the total
  // time.
  impl.deadline = Clock::now() + timeout * kReadSteps;
  // The conversions of one read must all come from one owner: a read that saw the owner change
  // midway (a client taking the selection) starts again.
  ReadResult result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (impl.conn.broken()) return ReadResult{ReadStatus::Failed, "the X connection of the clipboard reader broke", {}};
    const xcb_window_t before = impl.owner();
    if (impl.conn.broken()) return ReadResult{ReadStatus::Failed, "the X connection of the clipboard reader broke", {}};
    if (before == XCB_WINDOW_NONE) return {};
    result = read_once(wanted, timeout, max_bytes);
    // An error is returned at once, whoever owns the clipboard now; only a successful read is
    // worth comparing owners for.
    if (result.status != ReadStatus::Ok || impl.owner() == before) return result;
  }
  return result;
}

ReadResult SelectionReader::read_once(const std::vector<std::string>& wanted, std::chrono::milliseconds timeout,
                                      size_t max_bytes) {
  auto& impl = *impl_;
  std::vector<xcb_atom_t> offered;
  ReadResult result = impl.list_targets(timeout, offered);
  if (result.status != ReadStatus::Ok) return result;
  auto atoms = impl.conn.atoms_of(wanted);
  size_t total = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    // A wanted target the owner doesn't list is skipped without an error, so callers find out by
    // its absence from the data. Asking only for listed ones also saves a round trip to the owner
    // for each of the others.
    if (atoms[i] == XCB_ATOM_NONE || std::find(offered.begin(), offered.end(), atoms[i]) == offered.end()) continue;
    // A name that occurs twice in `wanted` is converted once, and its size counts once.
    if (result.data.count(wanted[i])) continue;
    Bytes bytes;
    // The limit is shared by all targets of the read: with 1000 bytes allowed and 600 taken by the
    // first, the second may bring 400. Any failure below returns empty data, dropping what was
    // already read.
    switch (impl.convert(atoms[i], timeout, max_bytes - total, bytes)) {
      case Impl::Got::Data:
        total += bytes.size();
        result.data.emplace(wanted[i], std::move(bytes));
        break;
      case Impl::Got::Absent:
        break;
      case Impl::Got::Timeout:
        return ReadResult{ReadStatus::Occupied, "the clipboard owner did not answer in time", {}};
      case Impl::Got::TooLarge:
        return ReadResult{ReadStatus::Failed, "the clipboard holds more than " + std::to_string(max_bytes) + " bytes", {}};
      case Impl::Got::TooSlow:
        return ReadResult{ReadStatus::Failed,
                          "the clipboard owner took longer than " +
                              std::to_string((timeout * kReadSteps).count()) + " ms to send its data",
                          {}};
      case Impl::Got::Failed:
        return ReadResult{ReadStatus::Failed, "the X connection of the clipboard reader broke", {}};
    }
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Watcher

struct SelectionWatcher::Impl {
  Conn conn;
  // The server assigns extension event numbers at run time, so XFixes events are recognised by
  // their offset from this base.
  uint8_t first_event = 0;
};

SelectionWatcher::SelectionWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SelectionWatcher::~SelectionWatcher() = default;

std::unique_ptr<SelectionWatcher> SelectionWatcher::open(const std::string& display, std::string& error) {
  auto impl = std::make_unique<Impl>();
  if (!impl->conn.open(display, XCB_EVENT_MASK_NO_EVENT, error)) return nullptr;
  // This reply belongs to xcb's own extension cache and must not be freed, hence the plain pointer
  // where other replies use `Reply`.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(impl->conn.c, &xcb_xfixes_id);
  if (!ext || !ext->present) {
    error = "the X server has no XFixes extension";
    return nullptr;
  }
  impl->first_event = ext->first_event;
  // XFixes expects a client to state its version before other requests, so this must come ahead of
  // the selection request below.
  Reply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(impl->conn.c, xcb_xfixes_query_version(impl->conn.c, 5, 0), nullptr));
  if (!version) {
    error = "the XFixes version query failed";
    return nullptr;
  }
  xcb_atom_t clipboard = impl->conn.atom("CLIPBOARD");
  // Besides a new owner, the masks cover the owner's window being destroyed and its client going
  // away, both of which leave the clipboard without an owner.
  xcb_xfixes_select_selection_input(impl->conn.c, impl->conn.window, clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // A round trip, so that no change after `open` returns is missed.
  Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(impl->conn.c, xcb_get_input_focus(impl->conn.c), nullptr));
  if (!sync) {
    error = "the X server did not answer";
    return nullptr;
  }
  return std::unique_ptr<SelectionWatcher>(new SelectionWatcher(std::move(impl)));
}

// Blocks the calling thread and runs `changed` on it, once per event. It returns true when stopped
// through `stop_fd`, and false with `error` set when the connection or poll fails.
bool SelectionWatcher::run(int stop_fd, const std::function<void()>& changed, std::string& error) {
  auto& conn = impl_->conn;
  const uint8_t selection_notify = impl_->first_event + XCB_XFIXES_SELECTION_NOTIFY;
  for (;;) {
    // Must run before the first poll: xcb may already have queued events while it waited for
    // replies in `open`, and those would not wake the descriptor.
    while (Event ev{xcb_poll_for_event(conn.c)}) {
      if (event_type(ev.get()) == selection_notify) changed();
    }
    if (conn.broken()) {
      error = "the X connection of the clipboard watcher broke";
      return false;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(conn.c), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // An interrupted poll leaves both `revents` at their initial 0, so the test below fails and
    // the loop simply goes round again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      error = "poll: " + std::string(std::strerror(errno));
      return false;
    }
    // Anything reported on the descriptor stops the watch, a hang-up included. It is not read
    // here, so resetting it is left to the caller.
    if (fds[1].revents) return true;
  }
}

}  // namespace clipboard::platform::unix::x11
