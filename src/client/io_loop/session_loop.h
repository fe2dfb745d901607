#pragma once

// The session loop: one per connection attempt. It opens the peer stream, lets the user decide
// on a connection whose peer identity is not verified, then serves the peer's frames, the
// user's requests, the one-second status tick and the silence check until the connection
// ends. The peer stream is read by a reader task that hands whole frames to the loop and reads
// the next one only after the loop has handled the last, so nothing waits on a half-read frame.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/stream.h"
#include "src/client/audio_playback/audio_thread.h"
#include "libs/clipboard/src/channels.h"
#include "src/client/cursor.h"
#include "src/client/io_loop/file_jobs.h"
#include "src/client/io_loop/peer_notices.h"
#include "src/client/io_loop/voice_call.h"
#include "src/client/session.h"
#include "src/client/video_decoder.h"
#include "src/trusted_devices/client.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vantor::client {

class SessionLoop {
 public:
  SessionLoop(std::shared_ptr<Session> session, std::shared_ptr<RequestQueue> requests);
  ~SessionLoop();

  // Runs the connection round `round` to its end.
  zqh_common::Task<void> run(uint32_t round);

 private:
  struct Running;

  zqh_common::Task<bool> handle_peer_message(const zqh_common::Bytes& frame, zqh_common::Stream& stream);
  zqh_common::Task<bool> handle_ui_request(LoopRequest request, zqh_common::Stream& stream);
  zqh_common::Task<bool> handle_misc(const zqh::Misc& misc, zqh_common::Stream& stream);
  void handle_session_redirect(const std::string& id);
  void handle_video_frame(zqh::VideoFrame frame);
  void handle_legacy_cursor_data(zqh::CursorData cursor);
  // False when the login failed for good or the peer cannot serve this kind of session.
  zqh_common::Task<bool> handle_login_response(const zqh::LoginResponse& response);
  // The one-second tick: liveness watches, quality report, frame-rate control. False ends
  // the loop.
  zqh_common::Task<bool> status_tick(Running& running, zqh_common::Stream& stream);
  // Frames each display showed per second since the last report; the counters start over.
  std::map<int32_t, int32_t> take_display_rates(uint64_t elapsed_ms);
  std::vector<DisplaySample> sample_displays();
  void report_quality(const std::string& speed, const std::map<int32_t, int32_t>& rates);
  zqh_common::Task<void> control_frame_rate(zqh_common::Stream& stream, std::vector<DisplaySample>& displays);

  void new_decoder_thread(int32_t display);
  void update_recording();
  // Every display's decoder drops the frames it still has queued until a key frame arrives.
  void raise_refresh_flags();
  zqh_common::Task<void> send_close(zqh_common::Stream& stream, const std::string& reason);
  void finish_round(uint32_t round);
  AudioDecoderThread& audio();
  // Voice calls: the local capture starts when the peer accepts this side's request.
  std::unique_ptr<VoiceCallCapture> start_voice_call_capture();
  void stop_voice_call();
  void handle_voice_call_request(const zqh::VoiceCallRequest& request);
  void handle_voice_call_response(const zqh::VoiceCallResponse& response);
  // File transfer: the user's file requests, and what the peer and the upload timer add.
  std::optional<FileJobs::Out> handle_file_request(const LoopRequest& request);
  FileJobs::Peer file_peer() const;
  zqh_common::Task<void> send_all(FileJobs::Out messages, zqh_common::Stream& stream);
  // Clipboard: the process's clipboard loop, the first synchronisation after login, and the
  // peer's clipboards.
  // Joins the process's clipboard loop and starts it unless it runs; answers what the loop
  // notifies once it runs when this call started it.
  std::shared_ptr<zqh_common::Notify> join_client_clipboard(const zqh_common::Executor& executor);
  void start_clipboard_sync();
  void handle_peer_clipboard(const zqh::Message& msg);
  // File copy and paste: the peer's steps, and this side's steps (from the clipboard channel).
  zqh_common::Task<void> handle_peer_cliprdr(const zqh::Cliprdr& cliprdr, zqh_common::Stream& stream);
  zqh_common::Task<void> forward_local_cliprdr(zqh_common::Stream& stream);
  // Takes this session's placeholder off the local clipboard once view-only is turned on or
  // file copy and paste is turned off (the toggles reach the loop with the option message).
  void empty_file_clipboard_when_turned_off();
  zqh_common::Task<void> handle_clipboard_sync_result(request::ClipboardSyncResult result, zqh_common::Stream& stream);

  std::shared_ptr<Session> session_;
  std::shared_ptr<RequestQueue> requests_;
  std::map<int32_t, std::unique_ptr<DecoderThreadHandle>> video_handlers_;
  std::unique_ptr<AudioDecoderThread> audio_;
  std::unique_ptr<VoiceCallCapture> voice_call_;
  // The time stamp of the voice-call request awaiting the peer's answer (0: none).
  int64_t voice_call_request_time_ = 0;
  std::shared_ptr<std::atomic<int32_t>> chroma_ = std::make_shared<std::atomic<int32_t>>(-1);
  grabix::VideoCodecKind codec_format_ = grabix::VideoCodecKind::Unknown;
  uint64_t data_count_ = 0;
  bool direct_ = false;
  // The rate the frame-rate control asked the peer for last (cleared when the user sets one).
  std::optional<uint32_t> last_auto_fps_;
  std::optional<trusted_devices::TrustedHostContext> trusted_device_;
  trusted_devices::TrustedHostContext* trusted() { return trusted_device_ ? &*trusted_device_ : nullptr; }
  bool logged_in_ = false;
  // Set while the first clipboard synchronisation is under way; the peer's clipboard clears it.
  bool clipboard_sync_pending_ = false;
  bool clipboard_joined_ = false;
  // This session's clipboard channel (remote-desktop sessions only; 0 and none otherwise).
  int32_t clipboard_conn_id_ = 0;
  std::shared_ptr<::clipboard::ClipReceiver> clip_rx_;
  bool file_clipboard_off_seen_ = false;
  bool first_frame_received_ = false;
  // An elevation request went to the peer (set even when sending it failed): the peer's next
  // "portable service running" notice confirms it.
  bool elevation_requested_ = false;
  bool closed_ = false;
  bool recording_on_ = false;
  PeerFacts peer_;
  LegacyCursorIds legacy_cursor_ids_;
  FileJobs files_;
  // Wakes the upload timer: set while uploads run, one step per wake.
  std::shared_ptr<zqh_common::Notify> upload_wake_;
};

}  // namespace vantor::client
