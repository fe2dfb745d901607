// test-label: client
// The session's handling of the peer's information after login: the restart permission of old
// peers, the file transfer without a console user, the audit record, the peer's OS sessions, a
// current display outside the list; and the unfinished file jobs a file-transfer connection keeps
// for the next one.
#include "src/client/headless_sink.h"
#include "src/client/io_loop/last_jobs.h"
#include "src/client/session.h"

#include "libs/zqh_common/src/config/peer_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/fixtures/config_home.h"

namespace vantor::client {
namespace {

// Serves both as the peer id of the sessions made here and as the key under which the jobs test
// loads the stored profile, so the two uses must stay the same value.
constexpr const char* kPeer = "123456789";

// The session is created but not started: the tests call its handlers themselves and read the
// results from the sink, of which they keep their own shared pointer.
std::shared_ptr<Session> make_session(zqh::ConnType type, std::shared_ptr<HeadlessSink> sink) {
  SessionConfig config;
  config.peer_id = kPeer;
  config.conn_type = type;
  config.sink = std::move(sink);
  return Session::create(std::move(config));
}

// An empty username stands for a peer without a console user. The defaults describe a peer that
// lists no OS sessions.
zqh::PeerInfo info_of(const char* version, const char* username, int displays, std::vector<uint32_t> sids = {},
                      uint32_t current_sid = 0) {
  zqh::PeerInfo info;
  info.set_platform("Linux");
  info.set_version(version);
  info.set_username(username);
  for (int i = 0; i < displays; ++i) info.add_displays()->set_width(800);
  for (uint32_t sid : sids) info.mutable_windows_sessions()->add_sessions()->set_sid(sid);
  // Reached even when `sids` is empty, so the windows_sessions submessage is present in each info
  // built here; a peer without OS sessions shows up as an empty list, not as a missing field.
  info.mutable_windows_sessions()->set_current_sid(current_sid);
  return info;
}

// Looks only at events already recorded and does not wait, so checking that an event is absent
// costs no timeout.
bool has_event(const HeadlessSink& sink, const std::string& name) {
  for (const auto& e : sink.events()) {
    if (e.name == name) return true;
  }
  return false;
}

TEST(SessionPeerInfo, StepsByPeerVersionSessionKindAndOsSessions) {
  // The first two rows sit on either side of the restart limit and need a numeric version
  // comparison: 1.1.9 turns restart off and 1.1.10 does not, although as plain text "1.1.10" sorts
  // before "1.1.9". With an empty username, a file transfer fails when no OS sessions are listed,
  // but with sessions 1 and 2 it offers the choice instead of an error.
  struct Case {
    const char* name;
    zqh::ConnType type;
    zqh::PeerInfo info;
    // The OS session picked earlier, if there was one. With 2 as the peer's current session, an
    // earlier choice of 1 makes the session offer the list again, while a choice of 2 already
    // matches: nothing is offered and the success box appears twice.
    std::optional<uint32_t> chosen_sid;
    bool restart_off, stored, offers_sessions;
    std::vector<std::string> boxes;
  } cases[] = {
      {"old peer", zqh::DEFAULT_CONN, info_of("1.1.9", "u", 1), std::nullopt, true, true, false,
       {"success|Connected, waiting for image..."}},
      {"current peer", zqh::DEFAULT_CONN, info_of("1.1.10", "u", 1), std::nullopt, false, true, false,
       {"success|Connected, waiting for image..."}},
      {"file transfer without a console user", zqh::FILE_TRANSFER, info_of("1.5.3", "", 1), std::nullopt, false, false,
       false, {"error|No active console user logged on, please connect and logon first."}},
      {"file transfer with an OS session to choose", zqh::FILE_TRANSFER, info_of("1.5.3", "", 1, {1, 2}, 1),
       std::nullopt, false, true, true, {}},
      {"OS sessions offered", zqh::DEFAULT_CONN, info_of("1.5.3", "u", 1, {1, 2}, 2), 1, false, true, true,
       {"success|Connected, waiting for image..."}},
      {"earlier choice is the current one", zqh::DEFAULT_CONN, info_of("1.5.3", "u", 1, {1, 2}, 2), 2, false, true,
       false, {"success|Connected, waiting for image...", "success|Connected, waiting for image..."}},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    auto sink = std::make_shared<HeadlessSink>();
    auto session = make_session(c.type, sink);
    // Has to be set before handle_peer_info, whose outcome depends on comparing it with the peer's
    // current session.
    session->write([&](SessionLoginState& s) { s.selected_windows_session_id = c.chosen_sid; });
    {
      // Non-empty values make a later clearing visible. The block releases audit_mutex before
      // handle_peer_info runs, since that call changes these same fields.
      std::lock_guard lock(session->audit_mutex);
      session->last_audit_note = "note";
      session->audit_guid = "guid";
    }
    session->handle_peer_info(c.info);

    bool restart_off = false;
    for (const auto& e : sink->events()) {
      // The empty default keeps permission events that carry no "restart" field from counting.
      if (e.name == "permission" && e.fields.value("restart", "") == "false") restart_off = true;
    }
    EXPECT_EQ(restart_off, c.restart_off) << c.name;
    EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.peer_info.has_value(); }), c.stored) << c.name;
    EXPECT_EQ(has_event(*sink, "set_multiple_windows_session"), c.offers_sessions) << c.name;
    EXPECT_EQ(has_event(*sink, "peer_info"), c.stored) << c.name;
    std::vector<std::string> boxes;
    // Type and text are joined so that one vector comparison checks the number, order and content
    // of the boxes.
    for (const auto& b : sink->boxes()) boxes.push_back(b.type + "|" + b.text);
    EXPECT_EQ(boxes, c.boxes) << c.name;
    std::lock_guard lock(session->audit_mutex);
    // The audit record is cleared exactly when the peer info is stored: the file transfer refused
    // for lack of a console user keeps both the note and the guid.
    EXPECT_EQ(session->last_audit_note.empty(), c.stored) << c.name << ": the audit record starts afresh";
    EXPECT_EQ(session->audit_guid.empty(), c.stored) << c.name;
  }
}

// A current display outside the peer's list is display 0, for the session and for what the user
// interface is told.
TEST(SessionPeerInfo, CurrentDisplayOutsideTheListIsTheFirst) {
  // Pairs of the index sent and the index expected. The peer has two displays, so 1 is the last
  // valid index, 2 is the first one past the end, and -1 covers a negative value.
  const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {2, 0}, {3, 0}, {-1, 0}};
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(sent);
    testkit::TempConfigHome home;
    auto sink = std::make_shared<HeadlessSink>();
    auto session = make_session(zqh::DEFAULT_CONN, sink);
    zqh::PeerInfo info = info_of("1.5.3", "u", 2);
    info.set_current_display(sent);
    session->handle_peer_info(info);
    EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.current_display; }), shown);
    // The zero timeout requires the event to be there already when handle_peer_info returns.
    auto event = sink->wait_event("peer_info", std::chrono::seconds(0));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->fields.value("current_display", ""), std::to_string(shown));
  }
}

TEST(UnfinishedJobs, KeptForTheNextConnectionAndStoredOnlyWhenChanged) {
  testkit::TempConfigHome home;
  auto sink = std::make_shared<HeadlessSink>();
  auto session = make_session(zqh::FILE_TRANSFER, sink);
  const auto dir = home.root() / "files";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.txt") << "abc";

  FileJobs jobs(*sink);
  request::AddJob upload;
  upload.job.id = 7;
  // For an upload the path is local and `to` is on the peer. The directory exists and holds a
  // file, so the job has something real to read.
  upload.job.path = dir.string();
  upload.job.to = "/remote/dir";
  jobs.handle(upload, FileJobs::Peer{1'005'003, false});
  request::AddJob download;
  download.job.id = 8;
  download.job.path = "/remote/file.bin";
  download.job.to = (dir / "in").string();
  // Reverses the roles: `path` now names a file on the peer and `to` a local place, so the job
  // lands in write_jobs, because this side does the writing.
  download.job.is_remote = true;
  jobs.handle(download, FileJobs::Peer{1'005'003, false});
  ASSERT_EQ(jobs.read_jobs().size(), 1u);
  ASSERT_EQ(jobs.write_jobs().size(), 1u);

  save_unfinished_jobs(*session, jobs);
  // Loaded again through PeerProfile, so the checks cover what was stored and not what the session
  // holds in memory.
  const auto saved = zqh_common::config::PeerProfile::load(kPeer).transfer;
  ASSERT_EQ(saved.read_jobs.size(), 1u);
  ASSERT_EQ(saved.write_jobs.size(), 1u);
  EXPECT_EQ(saved.read_jobs[0], jobs.read_jobs()[0].serialize());
  EXPECT_EQ(saved.write_jobs[0], jobs.write_jobs()[0].serialize());

  // The next file-transfer window gets them back, uploads first.
  load_last_jobs(*session);
  std::vector<std::string> loaded;
  for (const auto& e : sink->events()) {
    if (e.name == "load_last_job") loaded.push_back(e.fields["value"].get<std::string>());
  }
  EXPECT_EQ(loaded, (std::vector<std::string>{saved.read_jobs[0], saved.write_jobs[0]}));

  // Unchanged lists leave the file alone; finished jobs (none left) clear the lists.
  const auto profile_file = zqh_common::config::PeerProfile::path(kPeer);
  const auto written = std::filesystem::last_write_time(profile_file);
  // Moves the file's time back an hour so that a rewrite would show clearly. Comparing with the
  // original time could miss one that falls within the file system's time resolution.
  std::filesystem::last_write_time(profile_file, written - std::chrono::hours(1));
  save_unfinished_jobs(*session, jobs);
  EXPECT_EQ(std::filesystem::last_write_time(profile_file), written - std::chrono::hours(1));
  // An empty job set differs from the stored lists, so this save does write, and it removes both
  // entries.
  FileJobs none(*sink);
  save_unfinished_jobs(*session, none);
  EXPECT_TRUE(zqh_common::config::PeerProfile::load(kPeer).transfer.read_jobs.empty());
  EXPECT_TRUE(zqh_common::config::PeerProfile::load(kPeer).transfer.write_jobs.empty());
}

}  // namespace
}  // namespace vantor::client
