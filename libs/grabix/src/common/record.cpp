#include "libs/grabix/src/common/record.h"

#include "libs/grabix/src/common/wire.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "libs/grabix/src/common/libav.h"
#include "libs/zqh_common/src/lib/log.h"

namespace grabix {

namespace {

constexpr size_t kIoBufferSize = 64 * 1024;

void send_to(const RecorderSetup& setup, RecordEvent event) {
  if (setup.events) setup.events(std::move(event));
}

// Control characters (C0, DEL, C1), the double quote and * / : < > ? \ | become "_".
std::string safe_peer_id(std::string_view id) {
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(id[i + 1]) <= 0x9F) {
      out += '_';  // U+0080..U+009F
      ++i;
    } else if (c < 0x20 || c == 0x7F || std::strchr("\"*/:<>?\\|", c) != nullptr) {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Creates each missing level of `dir` as 0700: recordings are private to the user.
Status create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return make_error(fmt::format("cannot create {}: {}", partial.string(), std::strerror(errno)));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return make_error(fmt::format("{} is not a directory", dir.string()));
  }
  return {};
}

// Something, a link included, is at `path`.
bool name_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

size_t leb128(std::string_view data, size_t& pos, bool& ok) {
  size_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if (pos >= data.size()) {
      ok = false;
      return 0;
    }
    const auto byte = static_cast<unsigned char>(data[pos++]);
    value |= static_cast<size_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  ok = false;
  return 0;
}

}  // namespace

std::string_view find_av1_sequence_header(std::string_view tu) {
  constexpr int kSequenceHeader = 1;
  size_t pos = 0;
  while (pos < tu.size()) {
    const size_t start = pos;
    const auto header = static_cast<unsigned char>(tu[pos++]);
    const int type = (header >> 3) & 0x0f;
    const bool extension = header & 0x04;
    const bool has_size = header & 0x02;
    if (extension) ++pos;
    if (!has_size) return {};  // a size is needed to find the next unit
    bool ok = true;
    const size_t size = leb128(tu, pos, ok);
    if (!ok || pos > tu.size() || size > tu.size() - pos) return {};
    pos += size;
    if (type == kSequenceHeader) return tu.substr(start, pos - start);
  }
  return {};
}

namespace {

// The longest file name the file systems we write to take.
constexpr size_t kMaxFileName = 255;

// The name with `suffix` before its extension. A peer ID too long for one file name is cut
// (at a character boundary) until the whole name fits: the rest of the name stays as it is.
std::string build_file_name(const RecorderSetup& setup, const RecordingStream& stream,
                            std::chrono::system_clock::time_point now, std::string_view suffix) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const bool mp4 = stream.codec == VideoCodecKind::H264 || stream.codec == VideoCodecKind::H265 ||
                   stream.codec == VideoCodecKind::Unknown;
  const std::string head = setup.incoming ? "incoming_" : "outgoing_";
  const std::string tail = fmt::format("_{:%Y%m%d%H%M%S}{:03}_{}{}_{}{}{}", local, millis,
                                       setup.camera ? "camera" : "display", setup.display_index,
                                       codec_name(stream.codec), suffix, mp4 ? ".mp4" : ".webm");
  std::string peer = safe_peer_id(setup.peer_id);
  const size_t room = kMaxFileName > head.size() + tail.size() ? kMaxFileName - head.size() - tail.size() : 0;
  if (peer.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(peer[cut]) & 0xC0) == 0x80) --cut;
    peer.resize(cut);
  }
  return head + peer + tail;
}

}  // namespace

std::string recording_file_name(const RecorderSetup& setup, const RecordingStream& stream,
                                std::chrono::system_clock::time_point now) {
  return build_file_name(setup, stream, now, {});
}

Status make_recording_path(const RecorderSetup& setup, RecordingStream& stream) {
  const std::filesystem::path dir(setup.directory);
  if (auto s = create_private_directories(dir); !s) return s;
  const auto now = std::chrono::system_clock::now();
  const std::string name = build_file_name(setup, stream, now, {});
  // Two files can start within one millisecond (a size change right after a new file): the
  // later one gets a number rather than replacing the earlier one.
  std::filesystem::path path = dir / name;
  for (int n = 1; name_taken(path); ++n) {
    if (n > 1000) return make_error(fmt::format("no free file name for {}", name));
    path = dir / build_file_name(setup, stream, now, fmt::format("_{}", n));
  }
  stream.path = path.string();
  return {};
}

// The libavformat WebM muxer over a file descriptor we opened ourselves.
struct WebmWriter::Muxer {
  const Libav* av = nullptr;
  int fd = -1;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  bool header_written = false;
  // A context whose header write failed is spent: writing its header again crashes in the library.
  bool header_refused = false;
  // The first error of writing to the file (a full disk): the file takes nothing more.
  int write_error = 0;

  // Writes what the file still lacks (cues, duration) and closes it.
  void finish() {
    if (format && header_written) av->av_write_trailer(format);
    header_written = false;
    if (io) {
      av->avio_flush(io);
      av->av_freep(&io->buffer);
      av->avio_context_free(&io);
    }
    if (format) av->avformat_free_context(format);
    format = nullptr;
    if (fd >= 0 && ::close(fd) != 0 && !write_error) write_error = errno;
    fd = -1;
  }
  ~Muxer() { finish(); }

  static int write(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Muxer*>(opaque);
    int done = 0;
    while (done < size) {
      const ssize_t n = ::write(self->fd, buf + done, static_cast<size_t>(size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (!self->write_error) self->write_error = errno;
        return AVERROR(errno);
      }
      done += static_cast<int>(n);
    }
    return size;
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Muxer*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(self->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t pos = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
    return pos < 0 ? AVERROR(errno) : pos;
  }

  bool write_header() {
    header_written = av->avformat_write_header(format, nullptr) >= 0;
    header_refused = !header_written;
    return header_written;
  }
};

WebmWriter::WebmWriter(const RecorderSetup& setup, const RecordingStream& stream)
    : setup_(setup), stream_(stream), start_(setup.clock()), muxer_(std::make_unique<Muxer>()) {}

Result<std::unique_ptr<WebmWriter>> WebmWriter::open(const RecorderSetup& setup, const RecordingStream& stream) {
  std::string why;
  const Libav* av = libav(&why);
  if (!av) return make_error(fmt::format("Failed to create webm mux: {}", why));
  std::unique_ptr<WebmWriter> writer(new WebmWriter(setup, stream));
  Muxer& m = *writer->muxer_;
  m.av = av;
  // A new private file; an existing one is never overwritten.
  m.fd = ::open(stream.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m.fd < 0) return make_error(fmt::format("cannot create {}: {}", stream.path, std::strerror(errno)));

  auto fail = [&](const char* text) -> Error {
    ::unlink(stream.path.c_str());
    return make_error(text);
  };
  // Failures below remove the new file themselves; from here on finishing reports it.
  if (av->avformat_alloc_output_context2(&m.format, nullptr, "webm", nullptr) < 0 || !m.format) {
    return fail("Failed to create webm mux");
  }
  auto* buffer = static_cast<uint8_t*>(av->av_malloc(kIoBufferSize));
  if (!buffer) return fail("Failed to create webm mux");
  m.io = av->avio_alloc_context(buffer, kIoBufferSize, 1, &m, nullptr, &Muxer::write, &Muxer::seek);
  if (!m.io) {
    av->av_free(buffer);
    return fail("Failed to create webm mux");
  }
  m.io->seekable = AVIO_SEEKABLE_NORMAL;
  m.format->pb = m.io;
  m.format->flags |= AVFMT_FLAG_CUSTOM_IO;

  AVStream* track = av->avformat_new_stream(m.format, nullptr);
  if (!track) return fail("Failed to create webm mux");
  track->time_base = {1, 1000};
  track->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  track->codecpar->codec_id = stream.codec == VideoCodecKind::VP9   ? AV_CODEC_ID_VP9
                              : stream.codec == VideoCodecKind::VP8 ? AV_CODEC_ID_VP8
                                                                    : AV_CODEC_ID_AV1;
  track->codecpar->width = static_cast<int>(stream.width);
  track->codecpar->height = static_cast<int>(stream.height);
  // AV1's codec configuration comes from the sequence header of the first key frame, so its
  // header is written then; the other codecs need nothing from the stream.
  if (stream.codec != VideoCodecKind::AV1 && !m.write_header()) return fail("Failed to create webm mux");
  writer->created_ = true;
  return writer;
}

bool WebmWriter::write_frame(const EncodedFrame& frame) {
  if (frame.key) {
    key_seen_ = true;
  } else if (!key_seen_) {
    return false;
  }
  Muxer& m = *muxer_;
  if (!m.header_written) {
    if (m.header_refused) return false;
    const std::string_view sequence_header = find_av1_sequence_header(frame.data);
    if (sequence_header.empty()) return false;
    AVCodecParameters* par = m.format->streams[0]->codecpar;
    par->extradata = static_cast<uint8_t*>(m.av->av_mallocz(sequence_header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    std::memcpy(par->extradata, sequence_header.data(), sequence_header.size());
    par->extradata_size = static_cast<int>(sequence_header.size());
    if (!m.write_header()) {
      ZLOG_ERROR("grabix::common::record", "Failed to set codec private");
      return false;
    }
  }
  AVPacket* packet = m.av->av_packet_alloc();
  if (!packet) return false;
  packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(frame.data.data()));
  packet->size = static_cast<int>(frame.data.size());
  packet->stream_index = 0;
  packet->pts = packet->dts = frame.pts;
  packet->time_base = {1, 1000};
  if (frame.key) packet->flags |= AV_PKT_FLAG_KEY;
  const bool ok = m.av->av_write_frame(m.format, packet) >= 0;
  m.av->av_packet_free(&packet);
  if (ok) written_ = true;
  return ok;
}

std::optional<std::string> WebmWriter::take_write_error() {
  if (!muxer_->write_error || write_error_reported_) return std::nullopt;
  write_error_reported_ = true;
  return fmt::format("cannot write {}: {}", stream_.path, std::strerror(muxer_->write_error));
}

WebmWriter::~WebmWriter() {
  muxer_->finish();
  if (auto error = take_write_error()) ZLOG_ERROR("grabix::common::record", "{}", *error);
  muxer_.reset();
  if (!created_) return;
  if (!written_ || setup_.clock() - start_ < std::chrono::seconds(1)) {
    ::unlink(stream_.path.c_str());
    send_to(setup_, {RecordEvent::Kind::FileRemoved, {}});
  } else {
    send_to(setup_, {RecordEvent::Kind::FileFinished, {}});
  }
}

Recorder::Recorder(RecorderSetup setup) : setup_(std::move(setup)) {}

Recorder::~Recorder() = default;

void Recorder::send(RecordEvent event) { send_to(setup_, std::move(event)); }

Status Recorder::fail(Error error) {
  failed_ = true;
  ZLOG_ERROR("grabix::common::record", "check failed: {}", error.text);
  return error;
}

Status Recorder::prepare(size_t width, size_t height, VideoCodecKind codec) {
  if (!stream_ || stream_->width != width || stream_->height != height || stream_->codec != codec) {
    RecordingStream next{"", width, height, codec};
    if (auto s = make_recording_path(setup_, next); !s) return s;
    stream_ = std::move(next);
    writer_.reset();
  }
  if (writer_) return {};
  if (codec != VideoCodecKind::VP8 && codec != VideoCodecKind::VP9 && codec != VideoCodecKind::AV1) {
    return make_error("unsupported codec type");
  }
  auto writer = WebmWriter::open(setup_, *stream_);
  // Another recorder of this peer and display may have created the file since its name was
  // chosen (both started within one millisecond): the name chosen again is a free one.
  for (int again = 0; !writer && again < 10 && name_taken(stream_->path); ++again) {
    if (auto s = make_recording_path(setup_, *stream_); !s) return s;
    writer = WebmWriter::open(setup_, *stream_);
  }
  if (!writer) return writer.take_error();
  writer_ = std::move(*writer);
  last_pts_.reset();
  send({RecordEvent::Kind::FileStarted, stream_->path});
  return {};
}

Status Recorder::check_frame(int64_t pts, bool key, size_t width, size_t height, VideoCodecKind codec) {
  if (!last_pts_ && !key) return make_error("first frame is not key frame");
  const int64_t previous = last_pts_.value_or(0);
  const std::optional<int64_t> old = last_pts_;
  last_pts_ = pts;
  if (pts >= previous) return {};

  ZLOG_INFO("grabix::common::record", "pts {} -> {}, change record filename",
               old ? fmt::format("Some({})", *old) : "None", pts);
  writer_.reset();
  stream_.reset();
  if (auto s = prepare(width, height, codec); !s) return fail(s.take_error());
  last_pts_ = pts;
  return {};
}

void Recorder::write_message(const zqh::Message& message, size_t width, size_t height) {
  if (message.union_case() != zqh::Message::kVideoFrame) return;
  if (codec_of(message.video_frame()) == VideoCodecKind::Unknown) return;
  (void)write_video(message.video_frame(), width, height);
}

Status Recorder::write_video(const zqh::VideoFrame& video, size_t width, size_t height) {
  return write_video(from_video_frame(video), width, height);
}

Status Recorder::write_video(const EncodedVideo& video, size_t width, size_t height) {
  if (failed_) return make_error("check failed");
  switch (video.codec) {
    case VideoCodecKind::VP8:
    case VideoCodecKind::VP9:
    case VideoCodecKind::AV1:
    case VideoCodecKind::H264:
    case VideoCodecKind::H265: break;
    case VideoCodecKind::Unknown: return make_error("unsupported frame type");
  }
  if (auto s = prepare(width, height, video.codec); !s) return fail(s.take_error());
  for (const EncodedFrame& frame : video.frames) {
    if (auto s = check_frame(frame.pts, frame.key, width, height, video.codec); !s) return s;
    writer_->write_frame(frame);
    // A file the disk no longer takes ends the recording; what reached the disk stays.
    if (auto error = writer_->take_write_error()) {
      writer_.reset();
      return fail(make_error(*error));
    }
  }
  send({RecordEvent::Kind::FrameWritten, {}});
  return {};
}

}  // namespace grabix
