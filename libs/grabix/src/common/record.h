// Session recording: the encoded VP8, VP9 or AV1 frames of one display written unchanged into
// WebM files, one file per picture size and codec.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/grabix/src/common/video.h"
#include "proto/message.pb.h"

namespace grabix {

struct RecordEvent {
  enum class Kind { FileStarted, FrameWritten, FileFinished, FileRemoved };
  Kind kind;
  std::string path;  // set for FileStarted
};

struct RecorderSetup {
  // Receives the recorder's reports; may be empty.
  std::function<void(RecordEvent)> events;
  std::string peer_id;
  std::string directory;
  size_t display_index = 0;
  bool incoming = false;  // the controlled side records an incoming session
  bool camera = false;
  // The monotonic clock that decides whether a file lasted long enough to keep.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

struct RecordingStream {
  std::string path;
  size_t width = 0;
  size_t height = 0;
  VideoCodecKind codec = VideoCodecKind::Unknown;
};

// "incoming_<peer>_<yyyymmddhhmmssmmm>_display<n>_<codec>.webm" (peer id made safe for a file name,
// and cut at a character boundary when the name would pass 255 bytes).
std::string recording_file_name(const RecorderSetup& setup, const RecordingStream& stream,
                                std::chrono::system_clock::time_point now);
// Computes the stream's path and creates the directory (0700) when it is missing; a name already
// taken gets "_<n>" before its extension.
Status make_recording_path(const RecorderSetup& setup, RecordingStream& stream);

// One open WebM file. Dropping it finishes the file: kept when frames were written over at
// least one second, deleted otherwise.
class WebmWriter {
 public:
  static Result<std::unique_ptr<WebmWriter>> open(const RecorderSetup& setup, const RecordingStream& stream);
  ~WebmWriter();
  WebmWriter(const WebmWriter&) = delete;
  WebmWriter& operator=(const WebmWriter&) = delete;

  // Whether the frame went into the file (frames before the first key frame are skipped).
  bool write_frame(const EncodedFrame& frame);
  // Why the file could not be written (a full disk), once: later calls give nothing.
  std::optional<std::string> take_write_error();

 private:
  struct Muxer;
  WebmWriter(const RecorderSetup& setup, const RecordingStream& stream);

  RecorderSetup setup_;
  RecordingStream stream_;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<Muxer> muxer_;
  bool created_ = false;  // the file is ours: finishing may delete it
  bool key_seen_ = false;
  bool written_ = false;
  bool write_error_reported_ = false;
};

class Recorder {
 public:
  explicit Recorder(RecorderSetup setup);
  ~Recorder();

  // Records a peer message when it is a video frame; anything else is ignored, and so are errors.
  void write_message(const zqh::Message& message, size_t width, size_t height);
  // Records the frames of one video message of the given picture size.
  Status write_video(const EncodedVideo& video, size_t width, size_t height);
  Status write_video(const zqh::VideoFrame& video, size_t width, size_t height);
  // Makes sure the open file matches the picture; opens a new one when size or codec changed.
  Status prepare(size_t width, size_t height, VideoCodecKind codec);
  // The timestamp and key-frame check of one frame; a backward time starts a new file.
  Status check_frame(int64_t pts, bool key, size_t width, size_t height, VideoCodecKind codec);

 private:
  void send(RecordEvent event);
  Status fail(Error error);

  RecorderSetup setup_;
  std::optional<int64_t> last_pts_;
  std::optional<RecordingStream> stream_;
  std::unique_ptr<WebmWriter> writer_;
  bool failed_ = false;
};

// The sequence header OBU of an AV1 temporal unit, empty when it carries none.
std::string_view find_av1_sequence_header(std::string_view temporal_unit);

}  // namespace grabix
