// test-label: clipboard
// The process's clipboard channels: client numbers per peer ID, the controlled side's channels
// by connection id, sends to one or every channel, and what a removed channel still yields.

#include "libs/clipboard/src/channels.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace clipboard {
namespace {

std::vector<int32_t> drain(ClipReceiver& rx) {
  std::vector<int32_t> ids;
  while (auto m = rx.try_recv()) ids.push_back(m->cliprdr.format_data_request().requested_format_id());
  return ids;
}

TEST(ClipChannels, ClientChannelsAreNumberedPerPeerAndNeverReused) {
  auto a = get_client_clip_channel("peer-a");
  auto again = get_client_clip_channel("peer-a");
  auto b = get_client_clip_channel("peer-b");
  EXPECT_EQ(again.conn_id, a.conn_id);
  EXPECT_EQ(again.receiver, a.receiver);
  EXPECT_EQ(b.conn_id, a.conn_id + 1);
  EXPECT_EQ(find_client_conn_id("peer-a"), a.conn_id);
  EXPECT_EQ(find_client_conn_id("peer-c"), std::nullopt);

  ASSERT_EQ(send_clip_data_to_channel(a.conn_id, ClipboardFile::format_data_request(5)), std::nullopt);
  EXPECT_EQ(drain(*a.receiver), std::vector<int32_t>{5});
  EXPECT_TRUE(drain(*b.receiver).empty());

  remove_clip_channel(a.conn_id);
  remove_clip_channel(b.conn_id);
  auto later = get_client_clip_channel("peer-a");
  EXPECT_GT(later.conn_id, b.conn_id);
  remove_clip_channel(later.conn_id);
}

TEST(ClipChannels, ARemovedChannelYieldsWhatIsQueuedThenCloses) {
  auto ch = get_client_clip_channel("peer-removed");
  bool woke = false;
  ch.receiver->set_on_send([&] { woke = true; });
  ASSERT_EQ(send_clip_data_to_channel(ch.conn_id, ClipboardFile::format_data_request(1)), std::nullopt);
  ASSERT_EQ(send_clip_data_to_channel(ch.conn_id, ClipboardFile::format_data_request(2)), std::nullopt);
  EXPECT_TRUE(woke);
  remove_clip_channel(ch.conn_id);
  EXPECT_EQ(send_clip_data_to_channel(ch.conn_id, ClipboardFile::format_data_request(3))->to_string(),
            "invalid request: conn_id not found");
  EXPECT_FALSE(ch.receiver->closed());
  EXPECT_EQ(drain(*ch.receiver), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ch.receiver->closed());
}

TEST(ClipChannels, ServerChannelsByConnectionIdAndSendsToAll) {
  std::vector<int32_t> got_7, got_8;
  bool open_8 = true;
  register_server_clip_channel(7000007, [&](ClipboardFile m) {
    got_7.push_back(m.cliprdr.format_data_request().requested_format_id());
    return true;
  });
  register_server_clip_channel(7000008, [&](ClipboardFile m) {
    if (!open_8) return false;
    got_8.push_back(m.cliprdr.format_data_request().requested_format_id());
    return true;
  });
  auto client = get_client_clip_channel("peer-all");

  ASSERT_EQ(send_clip_data_to_channel(7000007, ClipboardFile::format_data_request(1)), std::nullopt);
  send_clip_data_to_all(ClipboardFile::format_data_request(2));
  EXPECT_EQ(got_7, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(got_8, std::vector<int32_t>{2});
  EXPECT_EQ(drain(*client.receiver), std::vector<int32_t>{2});

  // A connection whose end is gone: "channel closed", and the next send to all forgets it.
  open_8 = false;
  EXPECT_EQ(send_clip_data_to_channel(7000008, ClipboardFile::format_data_request(3))->to_string(),
            "common request: channel closed");
  send_clip_data_to_all(ClipboardFile::format_data_request(4));
  EXPECT_EQ(send_clip_data_to_channel(7000008, ClipboardFile::format_data_request(5))->to_string(),
            "invalid request: conn_id not found");
  // A client whose session let go of its receiver reports the channel closed, too.
  const int32_t client_id = client.conn_id;
  client.receiver.reset();
  EXPECT_EQ(send_clip_data_to_channel(client_id, ClipboardFile::format_data_request(6))->to_string(),
            "common request: channel closed");

  remove_clip_channel(7000007);
  remove_clip_channel(client_id);
  EXPECT_EQ(send_clip_data_to_channel(7000007, ClipboardFile::format_data_request(7))->to_string(),
            "invalid request: conn_id not found");
}

TEST(ClipChannels, FormatNames) {
  EXPECT_EQ(lookup_clipboard_format_name(49334), "FileGroupDescriptorW");
  EXPECT_EQ(lookup_clipboard_format_name(49267), "FileContents");
  EXPECT_EQ(lookup_clipboard_format_name(49335), std::nullopt);
  EXPECT_EQ(lookup_clipboard_format_name(0), std::nullopt);
}

}  // namespace
}  // namespace clipboard
