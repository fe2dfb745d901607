// test-label: clipboard platform

#include "libs/clipboard/src/platform/unix/x11/selection.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "tests/fixtures/xvfb.h"

namespace clipboard::platform::unix::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

xcb_atom_t intern_atom(xcb_connection_t* c, const std::string& name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return a;
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    dir_ = fs::temp_directory_path() / ("vantor-selection-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::string error;
    reader_ = SelectionReader::open(xvfb_.name(), error);
    ASSERT_TRUE(reader_) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell line against the display (for the redirections of xclip and xsel).
  bool sh(const std::string& line) const { return xvfb_.run({"sh", "-c", line}); }

  // Reads until the owner offers `target` (an outside client takes the selection a moment after
  // its command returns).
  ReadResult read_when_offered(const std::string& target, std::chrono::milliseconds timeout = 2000ms) {
    ReadResult result;
    for (int i = 0; i < 200; ++i) {
      result = reader_->read({target}, timeout);
      if (result.status != ReadStatus::Ok || result.data.count(target)) return result;
      std::this_thread::sleep_for(20ms);
    }
    return result;
  }

  vantor::testkit::XvfbServer xvfb_{320, 240};
  fs::path dir_;
  std::unique_ptr<SelectionReader> reader_;
};

TEST_F(Selection, OurOfferReadsBackThroughOutsideClients) {
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  const Bytes png = random_bytes(3000, 1);
  const std::string text = "grüße, clipboard";
  ASSERT_TRUE(owner->offer({Offer::bytes("UTF8_STRING", as_bytes(text)), Offer::bytes("text/html", as_bytes("<b>x</b>")),
                            Offer::bytes("image/png", png)},
                           error))
      << error;
  EXPECT_TRUE(owner->owns());

  ASSERT_TRUE(sh("xsel -b -o > " + (dir_ / "text").string()));
  EXPECT_EQ(read_file(dir_ / "text"), as_bytes(text));
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t text/html > " + (dir_ / "html").string()));
  EXPECT_EQ(read_file(dir_ / "html"), as_bytes("<b>x</b>"));
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t image/png > " + (dir_ / "png").string()));
  EXPECT_EQ(read_file(dir_ / "png"), png);
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t TARGETS > " + (dir_ / "targets").string()));
  std::string targets;
  for (auto b : read_file(dir_ / "targets")) targets += static_cast<char>(b);
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/html", "image/png"}) EXPECT_NE(targets.find(t), std::string::npos) << t;

  // Our own reader sees the same, and a target that is not offered is absent.
  auto got = reader_->read({"UTF8_STRING", "text/rtf", "image/png"}, 1000ms);
  ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
  EXPECT_EQ(got.data["UTF8_STRING"], as_bytes(text));
  EXPECT_EQ(got.data["image/png"], png);
  EXPECT_FALSE(got.data.count("text/rtf"));

  // Another client's take ends our ownership.
  write_file(dir_ / "in", as_bytes("theirs"));
  ASSERT_TRUE(sh("xclip -selection clipboard -i " + (dir_ / "in").string()));
  for (int i = 0; i < 200 && owner->owns(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(owner->owns());
}

TEST_F(Selection, OutsideWritesReadHere) {
  struct Case {
    const char* target;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"UTF8_STRING", as_bytes("plain text ✓")},
      {"text/html", as_bytes("<p>html</p>")},
      {"text/rtf", as_bytes("{\\rtf1 rtf}")},
      {"image/svg+xml", as_bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")},
      {"image/png", random_bytes(5000, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    write_file(dir_ / "in", c.data);
    ASSERT_TRUE(sh(std::string("xclip -selection clipboard -t ") + c.target + " -i " + (dir_ / "in").string()));
    auto got = read_when_offered(c.target);
    ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
    EXPECT_EQ(got.data[c.target], c.data);
  }
}

TEST_F(Selection, LargeDataPassesInPiecesBothWays) {
  const Bytes big = random_bytes(20u << 20, 3);
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  ASSERT_TRUE(owner->offer({Offer::bytes("image/png", big)}, error)) << error;
  auto got = reader_->read({"image/png"}, 2000ms);
  ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
  EXPECT_TRUE(got.data["image/png"] == big);
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t image/png > " + (dir_ / "out").string()));
  EXPECT_TRUE(read_file(dir_ / "out") == big);

  // From an outside owner, and the size cap refuses what is larger than allowed.
  write_file(dir_ / "in", big);
  ASSERT_TRUE(sh("xclip -selection clipboard -t image/png -i " + (dir_ / "in").string()));
  got = read_when_offered("image/png", 5000ms);
  ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
  EXPECT_TRUE(got.data["image/png"] == big);
  got = reader_->read({"image/png"}, 5000ms, 1u << 20);
  EXPECT_EQ(got.status, ReadStatus::Failed);
}

// A requestor of its own connection that reads our selection by hand, one step at a time, always
// into the same property (as toolkits do).
class RawRequestor {
 public:
  explicit RawRequestor(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    clipboard_ = atom("CLIPBOARD");
    incr_ = atom("INCR");
    property_ = atom("RAW_REQUESTOR_DATA");
  }
  ~RawRequestor() { xcb_disconnect(c_); }

  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  // Asks for `target` and takes the first answer off the property; true when it announces INCR.
  bool ask_incr(const std::string& target) {
    drain();
    xcb_convert_selection(c_, window_, clipboard_, atom(target), property_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    if (!wait_for(XCB_SELECTION_NOTIFY)) return false;
    xcb_atom_t type = XCB_ATOM_NONE;
    take(type);
    return type == incr_;
  }
  // Takes the next INCR piece (empty at the end); nothing when none comes.
  std::optional<Bytes> next_piece() {
    if (!wait_for(XCB_PROPERTY_NOTIFY)) return std::nullopt;
    xcb_atom_t type = XCB_ATOM_NONE;
    return take(type);
  }
  std::optional<Bytes> read_all_pieces() {
    Bytes all;
    for (;;) {
      auto piece = next_piece();
      if (!piece) return std::nullopt;
      if (piece->empty()) return all;
      all.insert(all.end(), piece->begin(), piece->end());
    }
  }
  // Forgets the events of a transfer given up on.
  void drain() {
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) free(ev);
  }

 private:
  xcb_atom_t atom(const std::string& name) { return intern_atom(c_, name); }
  // Waits up to 2 s for an event of `type` about our window (a new value of our property for
  // property notices).
  bool wait_for(uint8_t type) {
    for (int i = 0; i < 200; ++i) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        const uint8_t got = ev->response_type & 0x7f;
        bool match = got == type && type == XCB_SELECTION_NOTIFY;
        if (got == type && type == XCB_PROPERTY_NOTIFY) {
          auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
          match = p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
        }
        free(ev);
        if (match) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Reads and deletes the property (the delete asks an INCR owner for the next piece).
  Bytes take(xcb_atom_t& type) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24), nullptr);
    Bytes out;
    if (reply) {
      type = reply->type;
      auto* value = static_cast<const uint8_t*>(xcb_get_property_value(reply));
      out.assign(value, value + xcb_get_property_value_length(reply));
    }
    free(reply);
    xcb_flush(c_);
    return out;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, incr_ = 0, property_ = 0;
};

TEST_F(Selection, RequestAgainAfterAbandonedTransferGetsWholeData) {
  const Bytes big = random_bytes(2u << 20, 4);
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  ASSERT_TRUE(owner->offer({Offer::bytes("image/png", big)}, error)) << error;
  RawRequestor requestor(xvfb_.name());
  ASSERT_TRUE(requestor.ok());

  // The requestor gives up after the first piece, then asks again into the same property.
  ASSERT_TRUE(requestor.ask_incr("image/png"));
  auto first = requestor.next_piece();
  ASSERT_TRUE(first && !first->empty());
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(requestor.ask_incr("image/png"));
  auto got = requestor.read_all_pieces();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), big.size());
  EXPECT_TRUE(*got == big);
}

// An outside owner of its own connection that answers UTF8_STRING requests in INCR pieces by
// hand; the owners below differ in how they send the pieces. `serve_with` starts the thread that
// answers, and an owner calls `finish` before its own members go.
class HandIncrOwner {
 public:
  bool ok() const { return xcb_connection_has_error(c_) == 0; }

 protected:
  explicit HandIncrOwner(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_window_t window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    clipboard_ = intern_atom(c_, "CLIPBOARD");
    targets_ = intern_atom(c_, "TARGETS");
    utf8_ = intern_atom(c_, "UTF8_STRING");
    incr_ = intern_atom(c_, "INCR");
    xcb_set_selection_owner(c_, window, clipboard_, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~HandIncrOwner() {
    finish();
    xcb_disconnect(c_);
  }

  struct Destination {
    xcb_window_t window = 0;
    xcb_atom_t property = 0;
    bool operator==(const Destination&) const = default;
  };

  void serve_with(std::function<void(const xcb_selection_request_event_t&)> on_text) {
    thread_ = std::thread([this, on_text = std::move(on_text)] {
      while (!stop_) {
        xcb_generic_event_t* ev = xcb_poll_for_event(c_);
        if (!ev) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
          const auto req = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
          if (req.target == targets_) {
            const xcb_atom_t list[] = {targets_, utf8_};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, XCB_ATOM_ATOM, 32, 2, list);
            notify(req);
          } else if (req.target == utf8_) {
            on_text(req);
          }
        }
        free(ev);
      }
    });
  }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Announces INCR of `size` and waits (up to `limit`) until the requestor takes the announcement.
  bool start_incr(const xcb_selection_request_event_t& req, uint32_t size, std::chrono::milliseconds limit) {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, req.requestor, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, req.property, incr_, 32, 1, &size);
    notify(req);
    return wait_deleted({req.requestor, req.property}, limit);
  }

  // Puts one piece (the empty one ends the transfer) and, unless told not to, waits (up to
  // `limit`) until it is taken.
  bool put_piece(const Destination& to, const std::string& text, std::chrono::milliseconds limit,
                 bool wait_taken = true) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, to.window, to.property, utf8_, 8,
                        static_cast<uint32_t>(text.size()), text.data());
    xcb_flush(c_);
    return !wait_taken || wait_deleted(to, limit);
  }

  void notify(const xcb_selection_request_event_t& req) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req.time;
    n.requestor = req.requestor;
    n.selection = req.selection;
    n.target = req.target;
    n.property = req.property;
    xcb_send_event(c_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(c_);
  }

  // The errors of writing to a window that went away are dropped with the rest; a requestor that
  // gave up deletes nothing more.
  bool wait_deleted(const Destination& of, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit && !stop_; waited += 5ms) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        const bool deleted = (ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == of.window &&
                             p->atom == of.property && p->state == XCB_PROPERTY_DELETE;
        free(ev);
        if (deleted) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_atom_t clipboard_ = 0, targets_ = 0, utf8_ = 0, incr_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Its first transfer stalls after one piece; the second piece of it comes late, once the next
// transfer has started, as from a slow owner catching up.
class SlowIncrOwner : public HandIncrOwner {
 public:
  explicit SlowIncrOwner(const std::string& display) : HandIncrOwner(display) {
    serve_with([this](const xcb_selection_request_event_t& req) {
      const Destination to{req.requestor, req.property};
      start_incr(req, 64, kWait);
      if (++transfers_ == 1) {
        put_piece(to, "old-1", kWait);
        stalled_ = to;
      } else {
        put_piece(stalled_, "old-2", kWait, /*wait_taken=*/stalled_ == to);
        put_piece(to, "fresh", kWait);
        put_piece(to, "", kWait);
      }
    });
  }
  ~SlowIncrOwner() { finish(); }

 private:
  static constexpr auto kWait = 2000ms;
  int transfers_ = 0;    // on the serving thread
  Destination stalled_;  // likewise
};

TEST_F(Selection, LatePieceOfAbandonedTransferStaysOutOfNextRead) {
  SlowIncrOwner owner(xvfb_.name());
  ASSERT_TRUE(owner.ok());
  auto first = reader_->read({"UTF8_STRING"}, 300ms);
  EXPECT_EQ(first.status, ReadStatus::Occupied);
  auto next = reader_->read({"UTF8_STRING"}, 2000ms);
  ASSERT_EQ(next.status, ReadStatus::Ok) << next.error;
  EXPECT_EQ(next.data["UTF8_STRING"], as_bytes("fresh"));
}

// An outside owner that sends UTF8_STRING by INCR one byte at a time, each piece well within
// the reader's step time-out, for as long as `pieces` pieces take.
class TrickleOwner : public HandIncrOwner {
 public:
  TrickleOwner(const std::string& display, int pieces, std::chrono::milliseconds every)
      : HandIncrOwner(display), pieces_(pieces), every_(every) {
    serve_with([this](const xcb_selection_request_event_t& req) {
      const Destination to{req.requestor, req.property};
      bool taken = start_incr(req, static_cast<uint32_t>(pieces_), kWait);
      for (int i = 0; i <= pieces_ && taken && !stop_; ++i) {
        std::this_thread::sleep_for(every_);
        taken = put_piece(to, i < pieces_ ? "x" : "", kWait);
      }
    });
  }
  ~TrickleOwner() { finish(); }

 private:
  static constexpr auto kWait = 1000ms;
  const int pieces_;
  const std::chrono::milliseconds every_;
};

TEST_F(Selection, AnOwnerTricklingItsDataCannotHoldTheReadForLong) {
  // 200 ms per step bounds the whole read at 4 s; the owner would take 8 s.
  TrickleOwner trickle(xvfb_.name(), 160, 50ms);
  ASSERT_TRUE(trickle.ok());
  auto slow = reader_->read({"UTF8_STRING"}, 200ms);
  EXPECT_EQ(slow.status, ReadStatus::Failed) << slow.data["UTF8_STRING"].size() << " bytes";
  EXPECT_EQ(slow.error, "the clipboard owner took longer than 4000 ms to send its data");

  // The next read takes nothing of the transfer given up on.
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  ASSERT_TRUE(owner->offer({Offer::bytes("UTF8_STRING", as_bytes("fresh"))}, error)) << error;
  auto next = reader_->read({"UTF8_STRING"}, 1000ms);
  ASSERT_EQ(next.status, ReadStatus::Ok) << next.error;
  EXPECT_EQ(next.data["UTF8_STRING"], as_bytes("fresh"));
}

TEST_F(Selection, LazyTargetsAreMadeWhenFirstAsked) {
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  std::atomic<int> made{0};
  ASSERT_TRUE(owner->offer({Offer::lazy("text/uri-list",
                                        [&]() -> std::optional<Bytes> {
                                          ++made;
                                          return as_bytes("file:///tmp/x\r\n");
                                        }),
                            Offer::lazy("x-special/refused", [] { return std::optional<Bytes>(); })},
                           error))
      << error;
  EXPECT_EQ(made, 0);
  for (int i = 0; i < 2; ++i) {
    auto got = reader_->read({"text/uri-list", "x-special/refused"}, 1000ms);
    ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
    EXPECT_EQ(got.data["text/uri-list"], as_bytes("file:///tmp/x\r\n"));
    EXPECT_FALSE(got.data.count("x-special/refused"));
  }
  EXPECT_EQ(made, 1);
}

TEST_F(Selection, SilentOwnerIsOccupiedAndNoOwnerIsEmpty) {
  auto empty = reader_->read({"UTF8_STRING"}, 200ms);
  EXPECT_EQ(empty.status, ReadStatus::Ok);
  EXPECT_TRUE(empty.data.empty());

  // A client that takes the selection and never answers.
  xcb_connection_t* c = xcb_connect(xvfb_.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_set_selection_owner(c, w, intern_atom(c, "CLIPBOARD"), XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  auto got = reader_->read({"UTF8_STRING"}, 150ms);
  EXPECT_EQ(got.status, ReadStatus::Occupied);
  EXPECT_FALSE(got.error.empty());
  xcb_disconnect(c);
  // The owner's connection going away leaves no owner.
  for (int i = 0; i < 100; ++i) {
    got = reader_->read({"UTF8_STRING"}, 150ms);
    if (got.status == ReadStatus::Ok) break;
  }
  EXPECT_EQ(got.status, ReadStatus::Ok);
}

TEST_F(Selection, WatcherReportsEveryTakeUntilStopped) {
  std::string error;
  auto watcher = SelectionWatcher::open(xvfb_.name(), error);
  ASSERT_TRUE(watcher) << error;
  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);  // the clients started below must not keep it open
  std::atomic<int> changes{0};
  bool ok = false;
  std::thread t([&] { ok = watcher->run(stop[0], [&] { ++changes; }, error); });

  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  ASSERT_TRUE(owner->offer({Offer::bytes("UTF8_STRING", as_bytes("a"))}, error));
  for (int i = 0; i < 200 && changes < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(changes, 1);
  write_file(dir_ / "in", as_bytes("b"));
  ASSERT_TRUE(sh("xclip -selection clipboard -i " + (dir_ / "in").string()));
  for (int i = 0; i < 200 && changes < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(changes, 2);

  close(stop[1]);
  t.join();
  close(stop[0]);
  EXPECT_TRUE(ok) << error;
}

}  // namespace
}  // namespace clipboard::platform::unix::x11
