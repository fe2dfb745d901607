#pragma once

// The capture side of the audio device layer on PulseAudio: choosing the source to record
// (the default sink's monitor for the system's sound, a source by name, the default source)
// and running a record stream whose callbacks feed an AudioCapturePipeline.

#include "libs/zqh_common/src/error.h"
#include "src/server/audio_service/audio_capture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantor::server::audio_service {

// A source's own format, as the sound server reports it.
struct InputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  std::string debug_text() const;
};

struct InputDevice {
  std::string name;
  InputConfig config;
  // The system's sound: the sink whose monitor `name` is. The stream then follows the default
  // output, so that a new default (headphones plugged in) is what gets recorded.
  std::string followed_sink;
};

// What choosing a source by name asks the sound server: a source's own description, and the
// default source's name (nothing when the server has none).
struct SourceLookup {
  std::function<std::optional<InputDevice>(const std::string& name)> source_by_name;
  std::function<std::optional<std::string>()> default_source;
};

// The source named `name` when there is one, else the default source. The default is asked
// for only when the named source is missing, so a server without a default source still
// records a named source that exists.
zqh_common::Result<InputDevice> choose_source(const std::string& name, const SourceLookup& server);

// The system's sound: the monitor source of the default sink, which it follows.
zqh_common::Result<InputDevice> get_loopback_device();
// The source named `name` when there is one, else the default source.
zqh_common::Result<InputDevice> get_device(const std::string& name);

// The default source's name; nothing when the sound server has none or cannot be reached.
std::optional<std::string> default_input_device_name();

// A running record stream; destroying it stops the callbacks before it returns.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
};

// Builds and starts a record stream in the device's own format that hands its blocks to
// `pipeline`. A lost source or a failed stream sets `stream_error`; so does a new default sink
// while the stream records the monitor of `followed_sink`, so that it is rebuilt on the new one.
zqh_common::Result<std::unique_ptr<CaptureStream>> build_input_stream(const InputDevice& device,
                                                                      AudioCapturePipeline pipeline,
                                                                      std::shared_ptr<std::atomic<bool>> stream_error);

}  // namespace vantor::server::audio_service
