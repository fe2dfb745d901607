// test-label: video
#include "libs/grabix/src/common/record.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/file_size_limit.h"
#include "tests/fixtures/desktop_image.h"

namespace grabix {
namespace {

namespace fs = std::filesystem;
using Kind = RecordEvent::Kind;

// Fixture that gives a test its own directory, a log of the recorder's events and a clock moved by
// hand. The callbacks capture this object, so a Recorder built from setup_ must be gone before the
// fixture is; one local to the test body is.
class RecordTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests that run at the same time in separate processes out of
    // each other's files.
    root_ = fs::temp_directory_path() / ("vantor-record-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Nothing here creates these two levels, so a recording succeeds only if the recorder makes
    // the missing directories itself.
    setup_.directory = (root_ / "recordings" / "nested").string();
    setup_.peer_id = "123456789";
    setup_.incoming = true;
    setup_.events = [this](RecordEvent e) { events_.push_back(std::move(e)); };
    // The length of a recording is measured on this clock, so tests cross the one-second limit by
    // changing now_ and need no sleep.
    setup_.clock = [this] { return now_; };
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    // Iterating a missing directory would throw; before the first recording, or after a wipe, the
    // answer is an empty list.
    if (!fs::exists(setup_.directory)) return out;
    for (const auto& entry : fs::directory_iterator(setup_.directory)) out.push_back(entry.path());
    // Directory order is unspecified, and the sort makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
  size_t count(Kind kind) const {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.kind == kind; }));
  }
  void advance(std::chrono::milliseconds d) { now_ += d; }

  fs::path root_;
  RecorderSetup setup_;
  std::vector<RecordEvent> events_;
  std::chrono::steady_clock::time_point now_{};
};

// Encodes `count` frames of a desktop whose text changes a little each frame, 30 per second.
std::vector<EncodedVideo> encode_desktop(VideoCodecKind codec, uint32_t w, uint32_t h, int count) {
  std::unique_ptr<VideoEncoderOps> encoder;
  // Whatever is neither AV1 nor VP8 is encoded as VP9.
  if (codec == VideoCodecKind::AV1) {
    encoder = std::move(*AomEncoder::create(AomEncoderConfig{w, h, 1.0f, std::nullopt}, false));
  } else {
    encoder = std::move(*VpxEncoder::create(
        VpxEncoderConfig{w, h, 1.0f, codec == VideoCodecKind::VP8 ? VpxCodecId::VP8 : VpxCodecId::VP9, std::nullopt},
        false));
  }
  auto desktop = vantor::testkit::make_desktop(w, h);
  std::vector<uint8_t> yuv;
  std::vector<EncodedVideo> out;
  for (int i = 0; i < count; ++i) {
    vantor::testkit::retype_lines(desktop, static_cast<unsigned>(i % 20), 1, static_cast<unsigned>(i));
    // The layout comes from the encoder just created, so the same loop serves the AV1 and the VPx
    // encoders.
    EXPECT_TRUE(convert_to_yuv({desktop.pixels, desktop.stride(), w, h}, encoder->input_layout(), yuv));
    // Integer milliseconds: frames 0, 1, 2 and 3 get 0, 33, 66 and 100, and frame 299 gets 9966.
    auto video = encoder->encode_frame(FrameInput::from_yuv(yuv), i * 1000 / 30);
    // A frame without output is left out, so the result can hold fewer messages than count.
    if (video) out.push_back(std::move(*video));
  }
  return out;
}

// Returns "codec,width,height,frames" for the first video stream. With -count_frames ffprobe
// decodes the stream, so the number is of frames read back and not a value taken from the header.
// If the command yields no output the result is empty, and the caller's comparison fails. The path
// is put in single quotes and so must not contain one.
std::string probe(const fs::path& file) {
  const std::string command = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + file.string() + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The ffprobe name serves twice: as the codec expected in the probe output and as the suffix of
// the test's name.
struct ProbeCase {
  VideoCodecKind codec;
  const char* ffprobe_name;
};

class TenSecondRecording : public RecordTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(TenSecondRecording, OpensWithCodecSizeAndFrameCount) {
  const auto [codec, name] = GetParam();
  const auto videos = encode_desktop(codec, 1280, 720, 300);
  size_t frames = 0;
  {
    // The inner scope destroys the recorder, which finishes the file; probing it or counting
    // FileFinished before that would see an incomplete recording.
    Recorder recorder(setup_);
    for (const auto& video : videos) {
      // The clock follows the picture time, so the recorder sees nearly ten seconds pass and keeps
      // the file.
      now_ = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(video.frames.back().pts);
      ASSERT_TRUE(recorder.write_video(video, 1280, 720));
      // A message can carry several frames, so frames are summed; the total is what ffprobe must
      // find again.
      frames += video.frames.size();
    }
  }
  EXPECT_GT(frames, 100u);  // rate control may drop frames of a busy screen
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(count(Kind::FileStarted), 1u);
  EXPECT_EQ(count(Kind::FileFinished), 1u);
  // With no frame dropped, the VP9 case expects "vp9,1280,720,300".
  EXPECT_EQ(probe(files()[0]), fmt::format("{},1280,720,{}", name, frames));

  struct stat st {};
  ASSERT_EQ(::stat(files()[0].c_str(), &st), 0);
  // The mask leaves the permission bits: the owner alone may read a recording or list its
  // directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(setup_.directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TenSecondRecording,
                         testing::Values(ProbeCase{VideoCodecKind::VP9, "vp9"}, ProbeCase{VideoCodecKind::AV1, "av1"},
                                         ProbeCase{VideoCodecKind::VP8, "vp8"}),
                         [](const auto& info) { return std::string(info.param.ffprobe_name); });

// Builds a message from (pts, key) pairs. The payload is filler, 32 bytes of 'k' or 'd', and not a
// decodable picture, so it suits tests of events, names and files but not probe().
EncodedVideo vp9_message(std::initializer_list<std::pair<int64_t, bool>> frames) {
  EncodedVideo video{VideoCodecKind::VP9, {}};
  for (auto [pts, key] : frames) video.frames.push_back({std::string(32, key ? 'k' : 'd'), key, pts});
  return video;
}

TEST(RecordingName, DirectionPeerTimeDisplayAndCodec) {
  RecorderSetup setup;
  setup.peer_id = "12/34:5\x01*?";
  // Index 8 is the '*', so the id now ends in two control characters and a '?'. The second pattern
  // below accepts a run of underscores for them.
  setup.peer_id[8] = '\x01';
  setup.display_index = 1;
  RecordingStream stream{"", 1920, 1080, VideoCodecKind::VP9};
  const auto name = recording_file_name(setup, stream, std::chrono::system_clock::now());
  // The 17 digits are the time: 8 for the date, 6 for the time of day and 3 for milliseconds.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(outgoing_12_34_5\\_x01__?_\d{17}_display1_VP9\.webm)")) ||
              std::regex_match(name, std::regex(R"(outgoing_12_34_5_+_\d{17}_display1_VP9\.webm)")))
      << name;
  setup.incoming = true;
  setup.camera = true;
  setup.peer_id = "7";
  // Naming covers more than recording does: H264 gets an .mp4 name here, while write_video refuses
  // that codec.
  stream.codec = VideoCodecKind::H264;
  EXPECT_TRUE(std::regex_match(recording_file_name(setup, stream, std::chrono::system_clock::now()),
                               std::regex(R"(incoming_7_\d{17}_camera1_H264\.mp4)")));
}

// The step from 900 back to 500 closes the first file, kept because two seconds passed, and opens
// a second. The frame at 500 is no key frame, yet the call succeeds: the non-key check on a
// recorder's first frame does not apply after a jump. The key frame at 600 then gives the second
// file a valid start.
TEST_F(RecordTest, BackwardTimeStartsANewFile) {
  Recorder recorder(setup_);
  ASSERT_TRUE(recorder.write_video(vp9_message({{0, true}, {100, false}}), 1920, 1080));
  advance(std::chrono::seconds(2));
  ASSERT_TRUE(recorder.write_video(vp9_message({{900, false}}), 1920, 1080));
  ASSERT_TRUE(recorder.write_video(vp9_message({{500, false}}), 1920, 1080));  // back in time
  EXPECT_EQ(count(Kind::FileFinished), 1u);
  EXPECT_EQ(count(Kind::FileStarted), 2u);
  ASSERT_TRUE(recorder.write_video(vp9_message({{600, true}}), 1920, 1080));
  advance(std::chrono::seconds(2));
  ASSERT_TRUE(recorder.write_video(vp9_message({{700, false}}), 1920, 1080));
  // The recorder is still alive, so this counts the finished file and the one still open.
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(RecordTest, SizeChangeStartsANewFileAndSameSizeDoesNot) {
  Recorder recorder(setup_);
  ASSERT_TRUE(recorder.write_video(vp9_message({{0, true}}), 1920, 1080));
  // Puts the first file past one second, so the size change below reports it finished and not
  // removed.
  advance(std::chrono::milliseconds(1200));
  ASSERT_TRUE(recorder.write_video(vp9_message({{40, false}}), 1920, 1080));
  EXPECT_EQ(count(Kind::FileStarted), 1u);
  ASSERT_TRUE(recorder.write_video(vp9_message({{80, true}}), 1280, 720));
  EXPECT_EQ(count(Kind::FileStarted), 2u);
  EXPECT_EQ(count(Kind::FileFinished), 1u);
  // The count runs over both files: two frames in the first and one in the second.
  EXPECT_EQ(count(Kind::FrameWritten), 3u);
}

// Checks both sides of the one-second limit, with 800 and 1200 ms. One frame is enough to keep a
// file, because its length is taken from the clock and not from the timestamps.
TEST_F(RecordTest, ShortRecordingsAreRemoved) {
  {
    Recorder recorder(setup_);
    ASSERT_TRUE(recorder.write_video(vp9_message({{0, true}}), 640, 480));
    advance(std::chrono::milliseconds(800));
  }
  EXPECT_EQ(count(Kind::FileRemoved), 1u);
  EXPECT_TRUE(files().empty());
  {
    Recorder recorder(setup_);
    ASSERT_TRUE(recorder.write_video(vp9_message({{0, true}}), 640, 480));
    advance(std::chrono::milliseconds(1200));
  }
  // events_ is not cleared between the blocks, so a total of one also shows that the 800 ms
  // recording was not reported finished.
  EXPECT_EQ(count(Kind::FileFinished), 1u);
  EXPECT_EQ(files().size(), 1u);
}

// A leading non-key frame is an error for that call alone; a later key frame starts the recording.
TEST_F(RecordTest, FirstFrameMustBeAKeyFrame) {
  Recorder recorder(setup_);
  auto s = recorder.write_video(vp9_message({{0, false}}), 640, 480);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "first frame is not key frame");
  EXPECT_TRUE(recorder.write_video(vp9_message({{40, true}}), 640, 480));  // not latched
}

// An unknown codec leaves the recorder usable, as the different error of the second call shows.
// H264 switches it off for good: the valid VP9 message after it gets just "check failed".
TEST_F(RecordTest, UnsupportedCodecDisablesTheRecorder) {
  Recorder recorder(setup_);
  auto s = recorder.write_video(EncodedVideo{VideoCodecKind::Unknown, {}}, 640, 480);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "unsupported frame type");
  s = recorder.write_video(EncodedVideo{VideoCodecKind::H264, {{"x", true, 0}}}, 640, 480);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "unsupported codec type");
  s = recorder.write_video(vp9_message({{0, true}}), 640, 480);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "check failed");
}

// The muxing libraries weigh on every process that maps them: a process maps them once it
// records, not before. (ctest runs each test in a process of its own; in a process that runs
// more, an earlier test may have recorded.)
TEST_F(RecordTest, TheMuxingLibrariesAreMappedByTheFirstRecording) {
  // Searches this process's memory map; the name without a version suffix also matches versioned
  // library files.
  auto mapped = [] {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), {});
    return text.find("/libavformat.so") != std::string::npos;
  };
  if (testing::UnitTest::GetInstance()->test_to_run_count() > 1) GTEST_SKIP() << "needs a process of its own";
  // Would fail if the test binary were linked against libavformat, since the loader maps such
  // libraries before any test runs.
  EXPECT_FALSE(mapped());
  Recorder recorder(setup_);
  ASSERT_TRUE(recorder.write_video(vp9_message({{0, true}}), 640, 480));
  EXPECT_TRUE(mapped());
  EXPECT_EQ(count(Kind::FileStarted), 1u);
}

TEST_F(RecordTest, ExistingFileIsNeverOverwritten) {
  ASSERT_TRUE(fs::create_directories(setup_.directory));
  RecordingStream stream{"", 640, 480, VideoCodecKind::VP9};
  ASSERT_TRUE(make_recording_path(setup_, stream));
  { std::ofstream(stream.path) << "keep me"; }
  // The path was free when it was chosen and is taken by now. open must refuse it, and cleaning up
  // after the refusal must not delete a file the writer did not create.
  auto writer = WebmWriter::open(setup_, stream);
  EXPECT_FALSE(writer);
  std::ifstream in(stream.path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep me");
}

// Two recorders of one peer and display starting within one millisecond choose the same name;
// the one that creates its file second takes a numbered name instead of failing.
TEST_F(RecordTest, NameTakenBeforeTheFileIsCreatedIsChosenAgain) {
  std::vector<fs::path> taken;
  bool armed = true;
  // Must be set before the Recorder is built, since its constructor takes the setup by value.
  setup_.clock = [&] {
    // Called as the file is about to be created: the other recorder gets there first, with
    // every name of the last 200 ms.
    if (std::exchange(armed, false)) {
      fs::create_directories(setup_.directory);
      const auto now = std::chrono::system_clock::now();
      const RecordingStream stream{"", 640, 480, VideoCodecKind::VP9};
      // The recorder chose its name shortly before this call, in an unknown millisecond, so 201
      // names going backwards cover it.
      for (int ms = 0; ms <= 200; ++ms) {
        taken.push_back(fs::path(setup_.directory) /
                        recording_file_name(setup_, stream, now - std::chrono::milliseconds(ms)));
        std::ofstream(taken.back()) << "the other recording";
      }
    }
    return now_;
  };
  Recorder recorder(setup_);
  const auto s = recorder.write_video(vp9_message({{0, true}}), 640, 480);
  ASSERT_TRUE(s) << s.error().text;
  ASSERT_EQ(count(Kind::FileStarted), 1u);
  // The path reported must be the one finally used, not the first choice that was taken.
  EXPECT_EQ(std::count(taken.begin(), taken.end(), fs::path(events_[0].path)), 0) << events_[0].path;
  for (const auto& path : taken) {
    std::ifstream in(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "the other recording") << path;
  }
}

// A peer ID too long for one file name is cut so that the name fits; the recording goes on, a
// second file of the same millisecond included. A short ID keeps its whole name.
TEST_F(RecordTest, LongPeerIdIsCutToFitOneFileName) {
  struct Case {
    const char* what;
    std::string peer_id;
  };
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xc3\xa9";  // 400 bytes of two-byte characters
  const Case cases[] = {{"ascii", std::string(300, '7')}, {"two-byte characters", accented}, {"short", "123456789"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The checks below treat event 0 as the first recorder's start, so events of the previous case
    // must go.
    events_.clear();
    fs::remove_all(root_);
    setup_.peer_id = c.peer_id;
    Recorder first(setup_), second(setup_);
    auto s = first.write_video(vp9_message({{0, true}}), 640, 480);
    ASSERT_TRUE(s) << s.error().text;
    // The second recorder starts in a millisecond whose name is taken: it numbers its name.
    const auto now = std::chrono::system_clock::now();
    const RecordingStream stream{"", 640, 480, VideoCodecKind::VP9};
    // Reserves the names of the coming half second, so the second recorder meets a taken one in
    // whichever of these milliseconds it starts.
    for (int ms = 0; ms <= 500; ++ms) {
      const fs::path taken =
          fs::path(setup_.directory) / recording_file_name(setup_, stream, now + std::chrono::milliseconds(ms));
      // One of these names may be the first recorder's open file, which an ofstream would
      // truncate.
      if (!fs::exists(taken)) std::ofstream(taken) << "taken";
    }
    s = second.write_video(vp9_message({{0, true}}), 640, 480);
    ASSERT_TRUE(s) << s.error().text;
    ASSERT_EQ(count(Kind::FileStarted), 2u);
    for (size_t i = 0; i < events_.size(); ++i) {
      const auto& event = events_[i];
      if (event.kind != Kind::FileStarted) continue;
      const std::string name = fs::path(event.path).filename().string();
      EXPECT_LE(name.size(), 255u) << name;
      EXPECT_TRUE(fs::exists(event.path)) << name;
      const std::string suffix = i == 0 ? "" : "_1";
      // Besides the peer id the name takes 45 bytes, which leaves at most 210 for the id, or 208
      // with "_1". The two-byte group must repeat whole, so an id cut in the middle of a character
      // does not match.
      EXPECT_TRUE(std::regex_match(
          name, std::regex(R"(incoming_(7+|(\xc3\xa9)+|123456789)_\d{17}_display0_VP9)" + suffix + R"(\.webm)")))
          << name;
      // 9 is the length of "incoming_"; the id runs to the next underscore, and none of the ids
      // here contains one.
      const std::string peer = name.substr(9, name.find('_', 9) - 9);
      EXPECT_EQ(c.peer_id.compare(0, peer.size(), peer), 0) << name;
      if (c.peer_id.size() < 100) {
        EXPECT_EQ(peer, c.peer_id);
      }
    }
  }
}

using vantor::testkit::FileSizeLimit;

// A file the disk stops taking is an error the recorder reports, once, and it stops recording:
// the session goes on, and what reached the disk stays.
TEST_F(RecordTest, AFullDiskStopsTheRecordingWithAnError) {
  // Ten seconds: the muxer writes its first cluster of frames while the recording goes on.
  const auto videos = encode_desktop(VideoCodecKind::VP9, 640, 480, 300);
  vantor::testkit::LogCapture log;
  std::vector<std::string> errors;
  {
    // Declared before the recorder and so destroyed after it: the file is also finished under the
    // limit.
    FileSizeLimit full(100000);
    Recorder recorder(setup_);
    for (const auto& video : videos) {
      now_ = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(video.frames.back().pts);
      if (auto s = recorder.write_video(video, 640, 480); !s) errors.push_back(s.error().text);
    }
  }
  ASSERT_FALSE(errors.empty()) << "every frame was reported written";
  EXPECT_NE(errors.front().find("File too large"), std::string::npos) << errors.front();
  // After the first failure the recorder is switched off, and later calls return the short error
  // without the cause.
  EXPECT_TRUE(std::all_of(errors.begin() + 1, errors.end(), [](const auto& e) { return e == "check failed"; }));
  EXPECT_EQ(log.count("check failed: "), 1u);
  EXPECT_EQ(count(Kind::FileStarted), 1u);
  // Whether the cut-off file is kept or removed is left open, but its end must be reported exactly
  // once.
  EXPECT_EQ(count(Kind::FileFinished) + count(Kind::FileRemoved), 1u);
}

// A peer's AV1 key frames may carry a sequence header that the muxer refuses, more than once: the
// file then gets no frames (and is removed), and the session goes on.
TEST_F(RecordTest, RefusedAv1SequenceHeaderLeavesTheFileEmpty) {
  // a sequence header OBU (type 1, with size) that no muxer accepts
  const std::string refused_key_frame = std::string("\x0a\x03\xff\xff\xff", 5);
  {
    Recorder recorder(setup_);
    // Sends 64 key frames with timestamps 0 to 2079, so the refusal repeats; every call must still
    // report success.
    for (int64_t pts = 0; pts < 64 * 33; pts += 33) {
      ASSERT_TRUE(recorder.write_video(EncodedVideo{VideoCodecKind::AV1, {{refused_key_frame, true, pts}}}, 640, 480));
    }
    // Long enough to keep a file by duration, so its removal is due to the missing frames alone.
    advance(std::chrono::seconds(2));
  }
  EXPECT_EQ(count(Kind::FileRemoved), 1u);
  EXPECT_TRUE(files().empty());
}

// The type sits above the low three bits of the first byte: 0x12 gives 2, 0x0a gives 1 and 0x32
// gives 6. The result is the whole unit, its header and size bytes included. Strings with a zero
// byte need an explicit length, or they would end there.
TEST(Av1SequenceHeader, FoundAmongOtherUnits) {
  // temporal delimiter (type 2, size 0), sequence header (type 1, 3 bytes), frame (type 6, 2 bytes)
  const std::string tu = std::string("\x12\x00", 2) + std::string("\x0a\x03\xaa\xbb\xcc", 5) + "\x32\x02\x01\x02";
  EXPECT_EQ(find_av1_sequence_header(tu), std::string("\x0a\x03\xaa\xbb\xcc", 5));
  // The size byte claims 127 bytes where none follow, so the search must give up instead of
  // reading on.
  EXPECT_TRUE(find_av1_sequence_header(std::string("\x12\x7f", 2)).empty());  // size past the end
  EXPECT_TRUE(find_av1_sequence_header("").empty());
}

}  // namespace
}  // namespace grabix
