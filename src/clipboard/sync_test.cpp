// test-label: clipboard platform

#include "src/clipboard/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bytes_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds an entry as a peer would send it, uncompressed and without a special name; tests set
// those two afterwards where they need them.
zqh::Clipboard entry(zqh::ClipboardFormat format, std::string content, int32_t w = 0, int32_t h = 0) {
  zqh::Clipboard c;
  c.set_format(format);
  c.set_content(std::move(content));
  c.set_width(w);
  c.set_height(h);
  return c;
}

// Runs each case through from_peer_entry with a fresh full budget, so that no case can use up what
// another needs. An empty out means the entry is dropped, which differs from an entry that is kept
// with empty content.
TEST(ClipboardEntries, ReceivedEntriesAreCheckedOneByOne) {
  // The length 5 leaves out the terminating zero of the literal, so the frame unpacks to exactly
  // "hello".
  const auto frame = zqh_common::compress_frame(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hello"), 5));
  zqh::Clipboard compressed = entry(zqh::Text, std::string(frame.begin(), frame.end()));
  compressed.set_compress(true);
  // Claims to be compressed but is no valid frame, which takes the path where decompression fails
  // and the content counts as empty.
  zqh::Clipboard broken = entry(zqh::Text, "not zstd");
  broken.set_compress(true);
  // The explicit length is needed because the content starts with a zero byte, which would
  // otherwise end the string at once.
  zqh::Clipboard special = entry(zqh::Special, std::string("\x00\x01", 2));
  special.set_special_name("XML Spreadsheet");
  auto special_named = [](const char* name) {
    zqh::Clipboard c = entry(zqh::Special, "x");
    c.set_special_name(name);
    return c;
  };
  struct Case {
    const char* name;
    zqh::Clipboard in;
    std::optional<Entry> out;
  };
  const std::vector<Case> cases = {
      {"text", entry(zqh::Text, "grüße"), Entry::of_text(EntryKind::Text, "grüße")},
      {"bad utf-8 text is dropped", entry(zqh::Text, "\xff\xfe"), std::nullopt},
      {"bad utf-8 html is dropped", entry(zqh::Html, "\xc3"), std::nullopt},
      {"rtf", entry(zqh::Rtf, "{\\rtf1}"), Entry::of_text(EntryKind::Rtf, "{\\rtf1}")},
      {"bad utf-8 svg is an empty svg", entry(zqh::ImageSvg, "\xff"), Entry::of_text(EntryKind::ImageSvg, "")},
      {"rgba of 2x2 needs 16 bytes", entry(zqh::ImageRgba, std::string(15, 'x'), 2, 2), std::nullopt},
      {"rgba 2x2", entry(zqh::ImageRgba, std::string(16, 'x'), 2, 2), Entry::rgba(Bytes(16, 'x'), 2, 2)},
      {"rgba without a size", entry(zqh::ImageRgba, "", 0, 0), std::nullopt},
      {"png", entry(zqh::ImagePng, "\x89PNG"), Entry::png(Bytes{0x89, 'P', 'N', 'G'})},
      {"special", special, Entry::special("XML Spreadsheet", Bytes{0, 1})},
      // Targets that other programs read as text, images or files are not a peer's to name.
      {"special under the text target", special_named("UTF8_STRING"), std::nullopt},
      {"special under a plain text target", special_named("STRING"), std::nullopt},
      {"special under the html target", special_named("text/html"), std::nullopt},
      {"special under the file list target", special_named("text/uri-list"), std::nullopt},
      {"special under the cut files target", special_named("x-special/gnome-copied-files"), std::nullopt},
      {"special under a selection protocol target", special_named("TARGETS"), std::nullopt},
      {"compressed text", compressed, Entry::of_text(EntryKind::Text, "hello")},
      {"text that does not decompress is empty", broken, Entry::of_text(EntryKind::Text, "")},
      {"unknown format", entry(static_cast<zqh::ClipboardFormat>(5), "x"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t budget = kMaxReceivedClipboard;
    EXPECT_EQ(from_peer_entry(c.in, budget), c.out);
  }
  // The budget is shared by the entries of one clipboard.
  size_t budget = 4;
  // Five plain bytes do not fit in 4, so the entry is dropped and the budget stays at 4. The next
  // line unpacks to five bytes, which do not fit either, but compressed content over the limit
  // becomes an empty text instead of being dropped.
  EXPECT_EQ(from_peer_entry(entry(zqh::Text, "12345"), budget), std::nullopt);
  EXPECT_EQ(from_peer_entry(compressed, budget), Entry::of_text(EntryKind::Text, ""));
}

// Covers both sides of the size rule: 4000 equal characters shrink, while for a single "a" a frame
// would be longer than the content, so it goes plain.
TEST(ClipboardEntries, SentEntriesCompressOnlyWhenShorterAndNeverPng) {
  const std::string long_text(4000, 'a');
  auto text = to_peer_entry(Entry::of_text(EntryKind::Text, long_text));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->compress());
  EXPECT_LT(text->content().size(), long_text.size());
  auto one = to_peer_entry(Entry::of_text(EntryKind::Text, "a"));
  EXPECT_FALSE(one->compress());
  EXPECT_EQ(one->content(), "a");
  // 4000 zero bytes would compress very well, so an uncompressed result shows that the format
  // decides here and not the size.
  auto png = to_peer_entry(Entry::png(Bytes(4000, 0)));
  EXPECT_FALSE(png->compress());
  EXPECT_EQ(png->format(), zqh::ImagePng);
  EXPECT_EQ(png->width(), 0);
  auto special = to_peer_entry(Entry::special("XML Spreadsheet", Bytes(4000, 1)));
  EXPECT_EQ(special->special_name(), "XML Spreadsheet");
  EXPECT_TRUE(special->compress());
  // A file list has no form for the peer, so the conversion gives nothing.
  EXPECT_FALSE(to_peer_entry(Entry{EntryKind::FileUrls, {}, {}, 0, 0, {}, {"/a"}}));
}

// Relies on the built-in prefixes. A test that calls set_placeholder_prefixes has to put them
// back, because the list is shared by the whole process.
TEST(ClipboardEntries, PlaceholderRecogniser) {
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  struct Case {
    std::vector<std::string> files;
    bool own;
  };
  // The accepted rows cover both prefixes and the dashed, "urn:uuid:" and bare 32-digit spellings.
  // The refused ones are two placeholders together, a path with a single leading slash that
  // matches neither prefix, a tail that is no UUID, and an empty list.
  const std::vector<Case> cases = {
      {{"//tmp/.vantor_" + uuid}, true},
      {{"file:///tmp/.vantor_" + uuid}, true},
      {{"file:///tmp/.vantor_urn:uuid:" + uuid}, true},
      {{"//tmp/.vantor_123e4567e89b12d3a456426614174000"}, true},
      {{"//tmp/.vantor_" + uuid, "//tmp/.vantor_" + uuid}, false},
      {{"/tmp/.vantor_" + uuid}, false},
      {{"//tmp/.vantor_not-a-uuid"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_temp_file_url(c.files), c.own) << (c.files.empty() ? "" : c.files[0]);
}

TEST(ClipboardEntries, SharingBetweenSessionsNeedsExactlyY) {
  testkit::TempConfigHome home;
  // One loop can try all values because the option is read again at every call. Lower case, longer
  // words and a doubled letter all count as no.
  for (const auto& [value, allowed] : std::vector<std::pair<std::string, bool>>{
           {"Y", true}, {"N", false}, {"", false}, {"y", false}, {"yes", false}, {"YY", false}}) {
    zqh_common::config::LocalConfig::set_option("allow-sync-clipboard-between-sessions", value);
    EXPECT_EQ(allow_sync_clipboard_between_sessions(), allowed) << value;
  }
}

// Two displays, one per side of a session, each with its hub; xclip is the user's program.
class TwoDisplays : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can rely on both displays
  // being up.
  void SetUp() override {
    ASSERT_TRUE(a_.running() && b_.running());
    // The process id and the test name keep the folders apart when several tests run at the same
    // time.
    dir_ = fs::temp_directory_path() / ("vantor-clipsync-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Waits 500 ms for a silent owner instead of the default second, which shortens the reads that
    // are meant to fail.
    hub_a_ = std::make_unique<ClipboardHub>(a_.name(), 500ms);
    hub_b_ = std::make_unique<ClipboardHub>(b_.name(), 500ms);
  }
  // The hubs go first, while their displays still run: the servers are members and outlive this
  // call. Destroying a hub joins its writer, so no job is left when the folder is removed.
  void TearDown() override {
    hub_a_.reset();
    hub_b_.reset();
    fs::remove_all(dir_);
  }

  // Offers data under one target, as a user's program would, without an owner marker. The ASSERT
  // leaves only this helper, so the calling test goes on after a failure.
  void copy(const testkit::XvfbServer& x, const std::string& target, const std::string& data) {
    {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // xclip reads it.
      std::ofstream(dir_ / "in", std::ios::binary) << data;
    }
    ASSERT_TRUE(x.run({"xclip", "-selection", "clipboard", "-t", target, "-i", (dir_ / "in").string()}));
  }
  std::string paste(const testkit::XvfbServer& x, const std::string& target) {
    // The shell empties the output file before xclip starts, so a target that nobody offers gives
    // an empty string and not the bytes of an earlier paste. The exit status is ignored for the
    // same reason.
    x.run({"sh", "-c", "xclip -selection clipboard -o -t '" + target + "' > " + (dir_ / "out").string()});
    std::ifstream in(dir_ / "out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads until the clipboard gives a message (xclip takes the selection a moment after it returns).
  std::optional<zqh::Message> read_message(ClipboardHub& hub, PasteboardSlot& slot) {
    // Up to 100 tries with 20 ms between them, about 2 s plus the time of the reads. Content with
    // our marker gives no message, so polling passes over what a hub wrote earlier.
    for (int i = 0; i < 100; ++i) {
      if (auto msg = hub.get_clipboard_msg(slot)) return msg;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  testkit::XvfbServer a_{320, 240};
  testkit::XvfbServer b_{320, 240};
  fs::path dir_;
  std::unique_ptr<ClipboardHub> hub_a_, hub_b_;
};

TEST_F(TwoDisplays, EachKindCrossesBothWaysAndIsNotSentBack) {
  struct Case {
    const char* target;
    zqh::ClipboardFormat format;
    std::string data;
  };
  // The fixed seed gives the same bytes in every run.
  std::mt19937 gen(7);
  std::string png = "\x89PNG\r\n\x1a\n";
  // After the 8-byte signature come 3000 arbitrary bytes, not a real image. Getting them back
  // unchanged shows that PNG content is carried as it is, including zero bytes.
  for (int i = 0; i < 3000; ++i) png += static_cast<char>(gen());
  const std::vector<Case> cases = {
      {"UTF8_STRING", zqh::Text, "text ✓ " + std::string(2000, 'z')},
      {"text/html", zqh::Html, "<b>bold</b>"},
      {"text/rtf", zqh::Rtf, "{\\rtf1 hi}"},
      {"image/png", zqh::ImagePng, png},
      {"image/svg+xml", zqh::ImageSvg, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
  };
  // Both slots live through all rounds, so the handles opened in the first ones are used again for
  // later kinds.
  PasteboardSlot slot_a, slot_b;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Way 0 goes from a to b, way 1 from b to a. In each later round the sending display still
    // holds what its hub wrote before, with a marker, until xclip takes over; read_message
    // therefore cannot pick up old content.
    for (int way = 0; way < 2; ++way) {
      auto& from_x = way == 0 ? a_ : b_;
      auto& to_x = way == 0 ? b_ : a_;
      auto& from = way == 0 ? *hub_a_ : *hub_b_;
      auto& to = way == 0 ? *hub_b_ : *hub_a_;
      auto& from_slot = way == 0 ? slot_a : slot_b;
      auto& to_slot = way == 0 ? slot_b : slot_a;
      copy(from_x, c.target, c.data);
      auto msg = read_message(from, from_slot);
      ASSERT_TRUE(msg && msg->has_multi_clipboards());
      const auto& list = msg->multi_clipboards().clipboards();
      // xclip offers just the one target, so anything more would be an entry the reader made up.
      ASSERT_EQ(list.size(), 1);
      EXPECT_EQ(list[0].format(), c.format);
      // Way 0 writes marker 2 and way 1 writes marker 1, so the check below covers both values.
      to.update_clipboard({list.begin(), list.end()}, way == 0 ? ClipboardSide::Controlling : ClipboardSide::Controlled);
      // update_clipboard only queues; without this wait the paste could still see the old content.
      to.wait_writer_idle();
      EXPECT_EQ(paste(to_x, c.target), c.data);
      // What came from the peer carries our marker: no message goes back, but the first
      // synchronisation of a session still sends it.
      EXPECT_FALSE(to.get_clipboard_msg(to_slot));
      auto initial = to.get_initial_clipboard_msg("1.5.3", "Linux");
      ASSERT_TRUE(initial && initial->has_multi_clipboards());
      EXPECT_EQ(initial->multi_clipboards().clipboards_size(), 1);
    }
  }
}

// Each side's loop forwards what its listener reports to the other side, as the clipboard
// service and the client loop do: a copy crosses once and nothing comes back.
class Bridge {
 public:
  Bridge(ClipboardHub& from, ClipboardHub& to, ClipboardSide writes_as) : from_(from), to_(to), side_(writes_as) {
    // Subscribed before the thread starts and before the test copies anything, so the first change
    // is already queued when the loop begins.
    EXPECT_FALSE(from_.listener().subscribe("bridge", NoticeSender(queue_)));
    thread_ = std::thread([this] {
      PasteboardSlot slot;
      ListenerNotice notice;
      // The loop ends on a notice of another kind or after 5 s without any, so a bridge stops
      // forwarding if a test stays quiet for that long.
      while (queue_->pop(5s, notice) == NoticeQueue::Wait::Notice && notice.kind == ListenerNotice::Kind::Changed) {
        auto msg = from_.get_clipboard_msg(slot);
        // The hub's own write is a change too, but its marker makes the read give nothing. Such a
        // change is neither counted nor forwarded, and this is what breaks the circle.
        if (!msg) continue;
        ++forwarded;
        const auto& list = msg->multi_clipboards().clipboards();
        to_.update_clipboard({list.begin(), list.end()}, side_);
      }
    });
  }
  // Unsubscribes first, so that no further changes arrive. The join must come before the members
  // are destroyed, because the loop uses the queue and both hubs.
  ~Bridge() {
    from_.listener().unsubscribe("bridge");
    thread_.join();
  }
  // Atomic because the bridge thread counts while the test thread reads.
  std::atomic<int> forwarded{0};

 private:
  ClipboardHub& from_;
  ClipboardHub& to_;
  ClipboardSide side_;
  std::shared_ptr<NoticeQueue> queue_ = std::make_shared<NoticeQueue>();
  std::thread thread_;
};

TEST_F(TwoDisplays, CopiesCrossOnceAndNothingEchoes) {
  // The side names the writer of the target display: b receives with marker 2 and a with marker 1.
  Bridge a_to_b(*hub_a_, *hub_b_, ClipboardSide::Controlling);
  Bridge b_to_a(*hub_b_, *hub_a_, ClipboardSide::Controlled);
  copy(a_, "UTF8_STRING", "one");
  // Polls for up to 300 rounds of 10 ms plus the pastes, since the copy passes through a listener,
  // a bridge and a writer before it shows.
  for (int i = 0; i < 300 && paste(b_, "UTF8_STRING") != "one"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(paste(b_, "UTF8_STRING"), "one");
  copy(b_, "UTF8_STRING", "two");
  for (int i = 0; i < 300 && paste(a_, "UTF8_STRING") != "two"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "two");
  // An echo would need time to travel, so the counters are read only after a quiet spell.
  std::this_thread::sleep_for(1500ms);
  // Each bridge has forwarded just the user's copy on its own side: "one" from a and "two" from b.
  // A returning "one" would raise b_to_a to 2.
  EXPECT_EQ(a_to_b.forwarded, 1);
  EXPECT_EQ(b_to_a.forwarded, 1);
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "two");
  EXPECT_EQ(paste(b_, "UTF8_STRING"), "two");
}

TEST_F(TwoDisplays, RgbaArrivesAsPngAndOldPeersGetTheText) {
  std::string pixels;
  // Six pixels of four bytes make the 24 bytes that 3 x 2 needs. Pixel i is (i, 2i, 3i, 255), so
  // pixel 5 is (5, 10, 15, 255).
  for (int i = 0; i < 3 * 2; ++i) pixels += std::string{char(i), char(2 * i), char(3 * i), char(255)};
  hub_b_->update_clipboard({entry(zqh::ImageRgba, pixels, 3, 2), entry(zqh::Text, "caption")}, ClipboardSide::Controlling);
  hub_b_->wait_writer_idle();
  const std::string png = paste(b_, "image/png");
  // Makes sure that the 8 bytes read from offset 16 below exist. In a PNG they follow the 8-byte
  // signature and the length and type of the first chunk, 4 bytes each.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8));  // IHDR width and height
  EXPECT_EQ(paste(b_, "UTF8_STRING"), "caption");

  struct Case {
    const char* version;
    const char* platform;
    bool multi;
  };
  // The rows sit on both sides of each limit: Linux takes several entries at 1.3.0 but not at
  // 1.2.9, Android at 1.3.3 but not at 1.3.2. iOS and an empty platform get the single form even
  // at 1.5.3.
  for (const auto& c : std::vector<Case>{{"1.2.9", "Linux", false},
                                         {"1.3.0", "Linux", true},
                                         {"1.3.2", "Android", false},
                                         {"1.3.3", "Android", true},
                                         {"1.5.3", "iOS", false},
                                         {"1.5.3", "", false}}) {
    auto msg = hub_b_->get_initial_clipboard_msg(c.version, c.platform);
    ASSERT_TRUE(msg) << c.version << c.platform;
    EXPECT_EQ(msg->has_multi_clipboards(), c.multi);
    // The image comes first in the list, so getting the caption shows that the single form looks
    // for the text and does not just take the first entry.
    if (!c.multi) { EXPECT_EQ(msg->clipboard().content(), "caption"); }
  }
  // Nothing but an image: an old peer gets nothing.
  hub_b_->update_clipboard({entry(zqh::ImagePng, "\x89PNG")}, ClipboardSide::Controlling);
  hub_b_->wait_writer_idle();
  // With no text on the clipboard there is nothing to put into the single form.
  EXPECT_FALSE(hub_b_->get_initial_clipboard_msg("1.2.9", "Linux"));
}

TEST_F(TwoDisplays, FilesEmptyTextAndRejectedClipboardsGiveNothing) {
  PasteboardSlot slot;
  copy(a_, "text/uri-list", "file:///etc/hostname\r\n");
  // xclip may take the selection only after it returns, so this polls for up to 100 rounds of 20
  // ms.
  for (int i = 0; i < 100 && !hub_a_->get_clipboard_file_urls(slot); ++i) std::this_thread::sleep_for(20ms);
  // The read turns the file URL into a plain path, without scheme or line end.
  EXPECT_EQ(hub_a_->get_clipboard_file_urls(slot), std::vector<std::string>{"/etc/hostname"});
  EXPECT_FALSE(hub_a_->get_clipboard_msg(slot));

  copy(a_, "UTF8_STRING", "");
  // A fixed pause, because there is nothing to poll for: the file list from before gives no
  // message either.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(hub_a_->get_clipboard_msg(slot));

  // A list whose every entry is dropped leaves the clipboard as it was.
  copy(a_, "UTF8_STRING", "kept");
  ASSERT_TRUE(read_message(*hub_a_, slot));
  // 2 x 2 pixels need 16 bytes and 15 are sent, so write_entries is left with an empty list and
  // returns before it touches the display.
  hub_a_->update_clipboard({entry(zqh::ImageRgba, std::string(15, 'x'), 2, 2)}, ClipboardSide::Controlled);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "kept");
  // An unforced read still gives a message, so no marker was written over the user's copy.
  EXPECT_TRUE(hub_a_->get_clipboard_msg(slot));
}

TEST_F(TwoDisplays, AnImageThatCannotBeEncodedLeavesTheOtherEntries) {
  // Wider than any PNG encoder here takes: the image alone is left out.
  const int32_t too_wide = 1'000'001;
  // 4 x 1,000,001 bytes match the stated size of 1,000,001 x 1, so the entry passes
  // from_peer_entry and fails only when it is written.
  const zqh::Clipboard image = entry(zqh::ImageRgba, std::string(size_t{4} * too_wide, '\x7f'), too_wide, 1);
  hub_a_->update_clipboard({image, entry(zqh::Text, "caption")}, ClipboardSide::Controlled);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "caption");
  EXPECT_EQ(paste(a_, "image/png"), "");

  // Nothing but such an image leaves the clipboard as it was.
  hub_a_->update_clipboard({image}, ClipboardSide::Controlled);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "caption");
}

TEST_F(TwoDisplays, NewestPendingClipboardWins) {
  // Many clipboards queued at once: the last one is what the clipboard ends with.
  for (int i = 0; i < 50; ++i) hub_a_->update_clipboard({entry(zqh::Text, "v" + std::to_string(i))}, ClipboardSide::Controlled);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "v49");
  EXPECT_EQ(bytes_text(Bytes{1}), std::string("\x01"));
  // Controlled writes byte 1, and the marker is there even though many clipboards were replaced
  // while they waited.
  EXPECT_EQ(paste(a_, kOwnerMarkerType), std::string("\x01"));
}

TEST_F(TwoDisplays, APeersOwnMarkerNeverReplacesOurs) {
  // A peer that sends an owner marker of its own (byte 0: "not written by us") must not make
  // what it sent look like the user's copy, or it would go out again to every session.
  zqh::Clipboard forged = entry(zqh::Special, std::string(1, '\0'));
  forged.set_special_name(kOwnerMarkerType);
  // The forged marker is placed first, so if it were kept it would come before the one that
  // write_entries appends.
  hub_a_->update_clipboard({forged, entry(zqh::Text, "from the peer")}, ClipboardSide::Controlling);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "from the peer");
  // 2 is the byte of the Controlling side given above, so this marker is the hub's own.
  EXPECT_EQ(paste(a_, kOwnerMarkerType), std::string("\x02"));
  PasteboardSlot slot;
  EXPECT_FALSE(hub_a_->get_clipboard_msg(slot));

  // A list of nothing but a marker leaves the clipboard as it was.
  hub_a_->update_clipboard({forged}, ClipboardSide::Controlled);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "from the peer");
  EXPECT_EQ(paste(a_, kOwnerMarkerType), std::string("\x02"));
}

TEST_F(TwoDisplays, APeersSpecialFormatNeverTakesAStandardTarget) {
  // Sent before the text, a special named like the text target would be what programs paste;
  // one named like a file list would make a paste in a file manager copy or move local files.
  auto special = [](const char* name, std::string content) {
    zqh::Clipboard c = entry(zqh::Special, std::move(content));
    c.set_special_name(name);
    return c;
  };
  // The refused names come before the text so that they would win if they were let through. The
  // spreadsheet entry shows that other special names still pass.
  hub_a_->update_clipboard({special("UTF8_STRING", "not the text"),
                            special("x-special/gnome-copied-files", "cut\nfile:///etc"),
                            special("text/uri-list", "file:///etc\r\n"), special("XML Spreadsheet", "<xml/>"),
                            entry(zqh::Text, "the text")},
                           ClipboardSide::Controlling);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "UTF8_STRING"), "the text");
  EXPECT_EQ(paste(a_, "x-special/gnome-copied-files"), "");
  EXPECT_EQ(paste(a_, "text/uri-list"), "");
  EXPECT_EQ(paste(a_, "XML Spreadsheet"), "<xml/>");
}

TEST_F(TwoDisplays, PlaceholderLeavesTheClipboardAndTheFileClipboardIsAsked) {
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  // Reading gives plain paths without a scheme, so the prefix has to be a plain path as well to
  // match what is copied below.
  set_placeholder_prefixes({"/tmp/.vantor_"});
  std::vector<int32_t> asked;
  // Runs on the writer thread. asked needs no lock of its own here because it is read only after
  // wait_writer_idle.
  hub_a_->set_file_clipboard_emptier([&](int32_t id) {
    asked.push_back(id);
    return true;
  });
  copy(a_, "text/uri-list", "file:///tmp/.vantor_" + uuid + "\r\n");
  PasteboardSlot slot;
  // Waits until the placeholder can be read; an emptying that ran sooner would find nothing to
  // take off.
  for (int i = 0; i < 100 && !hub_a_->get_clipboard_file_urls(slot); ++i) std::this_thread::sleep_for(20ms);
  hub_a_->try_empty_clipboard_files(ClipboardSide::Controlled, 7);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "text/uri-list"), "");
  // The placeholder was replaced by an empty text with the marker of the Controlled side, so this
  // change is not taken for a user's copy.
  EXPECT_EQ(paste(a_, kOwnerMarkerType), std::string("\x01"));
  EXPECT_EQ(asked, std::vector<int32_t>{7});

  // Somebody else's files stay.
  copy(a_, "text/uri-list", "file:///etc/hostname\r\n");
  std::this_thread::sleep_for(100ms);
  // The path /etc/hostname does not begin with the prefix, so this job leaves the clipboard alone.
  hub_a_->try_empty_clipboard_files(ClipboardSide::Controlled, 8);
  hub_a_->wait_writer_idle();
  EXPECT_EQ(paste(a_, "text/uri-list"), "file:///etc/hostname\r\n");
  // Puts the built-in list back for the tests that share this process, PlaceholderRecogniser among
  // them.
  set_placeholder_prefixes({"file:///tmp/.vantor_", "//tmp/.vantor_"});
}

// A peer can ask for emptyings faster than the clipboard is read (each of its permission
// notices asks for one): one not yet started already covers the next of its connection, so
// what waits stays one per connection.
TEST_F(TwoDisplays, EmptyingsOfAConnectionWaitAsOne) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<int32_t> asked;
  // Holds the writer inside its first job until the test releases it, so that later requests pile
  // up. Waiting on the condition gives up the mutex, which lets the test thread look at asked.
  hub_a_->set_file_clipboard_emptier([&](int32_t id) {
    std::unique_lock lock(mutex);
    asked.push_back(id);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return true;
  });
  hub_a_->try_empty_clipboard_files(ClipboardSide::Controlling, 7);
  {
    std::unique_lock lock(mutex);
    // Once asked has an entry, the first job has left the queue and is running, so it no longer
    // stands for new requests.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !asked.empty(); }));
  }
  // 2000 requests leave two waiting jobs, one for each pair of side and connection. The calls
  // return while the emptier is blocked, because it runs without jobs_mutex_.
  for (int i = 0; i < 1000; ++i) {
    hub_a_->try_empty_clipboard_files(ClipboardSide::Controlling, 7);
    hub_a_->try_empty_clipboard_files(ClipboardSide::Controlled, 8);
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  hub_a_->wait_writer_idle();
  // The first 7 is the job that was running; 7 and 8 are the two that waited, in the order in
  // which they were queued.
  EXPECT_EQ(asked, (std::vector<int32_t>{7, 7, 8}));
}

TEST_F(TwoDisplays, SilentOwnerGivesThreeRetriesThenTheError) {
  testkit::LogCapture logs;
  xcb_connection_t* c = xcb_connect(a_.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  // This window will own the clipboard, but nothing here reads its events, so requests for the
  // content go unanswered.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
  free(atom);
  // Asking for a reply makes the server handle the earlier requests of this connection first, so
  // the ownership is in force before the other connection reads.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::string error;
  // A timeout of 50 ms keeps the three silent reads short.
  auto pasteboard = open_pasteboard(a_.name(), error, 50ms);
  ASSERT_TRUE(pasteboard) << error;
  auto got = get_clipboard_formats_with_retry(*pasteboard, sync_read_list());
  ASSERT_TRUE(std::holds_alternative<ReadError>(got));
  EXPECT_EQ(std::get<ReadError>(got).text, "Failed to get clipboard formats, clipboard is occupied, 3 retries failed");
  // This flag makes the hub keep its handle, since the connection works and only the owner is
  // silent.
  EXPECT_TRUE(std::get<ReadError>(got).occupied);
  // Each attempt logs its number once, so the three counts show that there were three tries and
  // that none was repeated.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(logs.count("clipboard is occupied, retrying... " + std::to_string(attempt)), 1u);
  }
  xcb_disconnect(c);
}

}  // namespace
}  // namespace vantor::clipboard
