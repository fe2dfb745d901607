/*
 * Finds the PulseAudio source to record and runs the record stream on it. A lookup opens a
 * short-lived connection, asks the server for names and formats under the loop's lock, and returns
 * an InputDevice. build_input_stream then opens a second connection, which the stream owns, and
 * connects a record stream on that device. From there the work is on the sound server's thread:
 * readable fragments go to the pipeline, while a lost stream or a changed default sink raises the
 * shared stream_error flag. The thread that starts or destroys the stream must not hold the loop's
 * lock.
 */
#include "src/server/audio_service/device_impl.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/audio_device/pulse_context.h"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace vantor::server::audio_service {
namespace {

using audio_device::PulseContext;
using zqh_common::Error;

constexpr const char* kTarget = "vantor::server::audio_service::device_impl";
// Shared by get_loopback_device and choose_source. The test compares this text word for word, so
// the two must change together.
constexpr const char* kNoDefault = "Failed to get default input device for loopback";

// Connection for the lookups: the variant holds either the live context or the error text. It
// closes when the caller's variant goes out of scope, so results are copied into strings before
// that.
std::variant<std::unique_ptr<PulseContext>, std::string> connect() {
  return PulseContext::connect("Failed to get audio devices");
}

// The formats the sound server delivers as they are; any other is asked for as float.
SampleFormat capture_format(pa_sample_format_t format) {
  // A 24-bit source, for example, falls to the default: the stream asks for F32 and the server
  // converts.
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE: return SampleFormat::I16;
    case PA_SAMPLE_S32LE: return SampleFormat::I32;
    default: return SampleFormat::F32;
  }
}

// Inverse of capture_format for the formats it returns. The stream's sample spec and the type that
// deliver casts to both derive from the same SampleFormat, so a new format needs a case here, in
// capture_format and in deliver.
pa_sample_format_t pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16LE;
    case SampleFormat::I32: return PA_SAMPLE_S32LE;
    default: return PA_SAMPLE_FLOAT32LE;
  }
}

// The speaker order that downmix_to_encoder_layout reads for each channel count; the sound
// server remixes the source into it. Its own default order differs for four and six channels
// and does not exist for seven or eight, so the record stream names this one.
pa_channel_map encoder_input_map(uint16_t channels) {
  constexpr auto FL = PA_CHANNEL_POSITION_FRONT_LEFT, FR = PA_CHANNEL_POSITION_FRONT_RIGHT,
                 FC = PA_CHANNEL_POSITION_FRONT_CENTER, LFE = PA_CHANNEL_POSITION_LFE,
                 RL = PA_CHANNEL_POSITION_REAR_LEFT, RR = PA_CHANNEL_POSITION_REAR_RIGHT,
                 RC = PA_CHANNEL_POSITION_REAR_CENTER, SL = PA_CHANNEL_POSITION_SIDE_LEFT,
                 SR = PA_CHANNEL_POSITION_SIDE_RIGHT;
  // Row n - 1 holds the order for n channels; the unused tail of a row is zero-filled and not
  // copied.
  static constexpr std::array<std::array<pa_channel_position_t, kMaxCaptureChannels>, kMaxCaptureChannels> kOrders = {{
      {PA_CHANNEL_POSITION_MONO},
      {FL, FR},
      {FL, FR, FC},
      {FL, FR, RL, RR},
      {FL, FR, FC, RL, RR},
      {FL, FR, FC, LFE, RL, RR},
      {FL, FR, FC, LFE, RC, SL, SR},
      {FL, FR, FC, LFE, RL, RR, SL, SR},
  }};
  pa_channel_map map{};
  map.channels = static_cast<uint8_t>(channels);
  // Needs channels between 1 and kMaxCaptureChannels, since channels - 1 is the row index. Six
  // channels read row 5: FL, FR, FC, LFE, RL, RR.
  for (uint16_t c = 0; c < channels; ++c) map.map[c] = kOrders[channels - 1][c];
  return map;
}

struct ServerNames {
  std::string default_sink;
  std::string default_source;
};

// Nothing means the query itself failed. A server that answers but has no default gives an empty
// string in that field, which callers test separately.
std::optional<ServerNames> server_names(PulseContext& server) {
  struct Query {
    PulseContext* server;
    std::optional<ServerNames> names;
  } query{&server, std::nullopt};
  // The context belongs to the loop's thread, so other threads must hold this lock to call it. The
  // callback writes into query on this stack frame, so the operation has to be over before the
  // function returns.
  pa_threaded_mainloop_lock(server.loop);
  server.finish(pa_context_get_server_info(
      server.context,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (info) {
          q->names = ServerNames{info->default_sink_name ? info->default_sink_name : "",
                                 info->default_source_name ? info->default_source_name : ""};
        }
        // Signalled with or without info, so that a failed query also wakes the waiting thread.
        PulseContext::signal(q->server);
      },
      &query));
  pa_threaded_mainloop_unlock(server.loop);
  return query.names;
}

std::optional<InputDevice> source_by_name(PulseContext& server, const std::string& name) {
  // An empty name counts as not found, which sends choose_source on to the default source.
  if (name.empty()) return std::nullopt;
  struct Query {
    PulseContext* server;
    std::optional<InputDevice> device;
  } query{&server, std::nullopt};
  pa_threaded_mainloop_lock(server.loop);
  server.finish(pa_context_get_source_info_by_name(
      server.context, name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        // A lookup by name calls back with the entry (eol 0) and then with an end marker (eol
        // above 0), or with a negative eol on failure. Neither of the latter carries info, so an
        // entry already stored is kept.
        if (eol == 0 && info) {
          // followed_sink stays empty here; get_loopback_device fills it in for a monitor source.
          q->device = InputDevice{info->name ? info->name : "",
                                  InputConfig{info->sample_spec.rate, info->sample_spec.channels,
                                              capture_format(info->sample_spec.format)}};
        }
        PulseContext::signal(q->server);
      },
      &query));
  pa_threaded_mainloop_unlock(server.loop);
  return query.device;
}

// Empty when the sink is unnamed, unknown or has no monitor; the caller treats these alike.
std::string monitor_of_sink(PulseContext& server, const std::string& sink) {
  if (sink.empty()) return {};
  struct Query {
    PulseContext* server;
    std::string monitor;
  } query{&server, {}};
  pa_threaded_mainloop_lock(server.loop);
  server.finish(pa_context_get_sink_info_by_name(
      server.context, sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (eol == 0 && info && info->monitor_source_name) q->monitor = info->monitor_source_name;
        PulseContext::signal(q->server);
      },
      &query));
  pa_threaded_mainloop_unlock(server.loop);
  return query.monitor;
}

zqh_common::Result<InputDevice> with_format(std::optional<InputDevice> device, const char* failure) {
  // A rate or channel count of zero cannot describe a stream, so such a device is refused here
  // with the caller's own message.
  if (!device || device->config.sample_rate == 0 || device->config.channels == 0) return Error::other(failure);
  ZLOG_INFO(kTarget, "Default input format: {}", device->config.debug_text());
  return *device;
}

// Owns the connection, the record stream and the pipeline. The callbacks get a raw `this`, so the
// object must stay at one address and the loop must be stopped before its members go.
class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(std::unique_ptr<PulseContext> server, AudioCapturePipeline pipeline, SampleFormat format,
                     std::shared_ptr<std::atomic<bool>> stream_error)
      : server_(std::move(server)),
        pipeline_(std::move(pipeline)),
        format_(format),
        stream_error_(std::move(stream_error)) {}

  ~PulseCaptureStream() override {
    // Stopping joins the loop's thread, so no callback runs beside the lines below and they need
    // no lock. It must be called without the lock held, or the join would deadlock. This also
    // cleans up after a failed start.
    pa_threaded_mainloop_stop(server_->loop);
    pa_context_set_subscribe_callback(server_->context, nullptr, nullptr);
    if (stream_) {
      // The context's teardown ends the stream once more, when this object is half gone: a
      // stop is no lost device.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  std::string start(const InputDevice& device) {
    // Held through connect, because the wait in there releases and retakes this lock. It is
    // released before returning, so that the caller may destroy the stream on an error.
    pa_threaded_mainloop_lock(server_->loop);
    std::string error = connect(device);
    if (error.empty()) {
      // Set only once the stream is ready: a failure during setup is returned as text by connect
      // and leaves stream_error untouched.
      running_ = true;
      if (!device.followed_sink.empty()) follow_default_sink(device.followed_sink);
    }
    pa_threaded_mainloop_unlock(server_->loop);
    return error;
  }

 private:
  std::string connect(const InputDevice& device) {
    // Rate and channel count come from the pipeline, the sample type from the device; where they
    // differ from the source, the server converts.
    pa_sample_spec sample_format{pulse_format(format_), pipeline_.input_rate(), static_cast<uint8_t>(pipeline_.input_channels())};
    const pa_channel_map order = encoder_input_map(pipeline_.input_channels());
    stream_ = pa_stream_new(server_->context, "capture", &sample_format, &order);
    if (!stream_) return "Failed to build input stream: " + server_->last_error();
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // Asks for fragments of 10 ms. At 48000 Hz, stereo float, that is 480 frames of 8 bytes, or
    // 3840 bytes. The maxlength of -1 leaves the buffer limit to the server.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &sample_format));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device.name.c_str(), &attr, flags) < 0) {
      return "Failed to build input stream: " + server_->last_error();
    }
    // Connecting is asynchronous: on_state signals each state change, and the state is read again
    // after each wake-up because a wake-up alone does not mean ready.
    for (;;) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return "Failed to start input stream: " + server_->last_error();
      pa_threaded_mainloop_wait(server_->loop);
    }
  }

  // The stream stays on its source (a lost sink must not move it to a microphone), so a new
  // default sink is followed by rebuilding the stream. The check after subscribing covers a
  // change made while the stream was being set up.
  void follow_default_sink(const std::string& sink) {
    followed_sink_ = sink;
    pa_context_set_subscribe_callback(server_->context, on_server_event, this);
    // Dropping the reference does not cancel the request. A null operation means that it could not
    // be sent, and there is nothing to release.
    if (pa_operation* op = pa_context_subscribe(server_->context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    check_default_sink();
  }

  void check_default_sink() {
    // The answer arrives later in on_server_info on the loop's thread, so this does not block and
    // can be called from a callback.
    if (pa_operation* op = pa_context_get_server_info(server_->context, on_server_info, this)) pa_operation_unref(op);
  }

  static void on_server_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    // The type combines a facility with a kind of event: a server change is 0x17, and masking with
    // 0x0F leaves 7, the server facility.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    static_cast<PulseCaptureStream*>(userdata)->check_default_sink();
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    // Once the flag is up, later answers are ignored, so one change is logged and reported once.
    if (!info || !info->default_sink_name || !self->running_ || self->stream_error_->load()) return;
    const std::string sink = info->default_sink_name;
    // Server events also come for other changes, such as a new default source; an unchanged sink
    // name is no reason to rebuild.
    if (sink.empty() || sink == self->followed_sink_) return;
    ZLOG_INFO(kTarget, "The default output changed from {} to {}; recording it from now on", self->followed_sink_, sink);
    // Only raises the flag: this stream keeps recording the old monitor until its owner replaces
    // it.
    self->stream_error_->store(true);
  }

  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const auto state = pa_stream_get_state(s);
    if (self->running_ && !PA_STREAM_IS_GOOD(state)) {
      on_capture_stream_error(StreamErrorKind::DeviceNotAvailable,
                              "the audio device is no longer available (" + self->server_->last_error() + ")",
                              *self->stream_error_);
    }
    // Signalled for every state, good or bad, since connect may be waiting for either.
    PulseContext::signal(self->server_.get());
  }

  // The sound server's thread: hands every readable fragment to the pipeline.
  static void on_read(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means that the buffer is empty, and then there is nothing to drop. A hole has a
      // length but no data and must be dropped like a real fragment, or the next peek would return
      // it again.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) self->deliver(data, bytes);  // no data: a hole in the recording
      pa_stream_drop(s);
    }
  }

  void deliver(const void* data, size_t bytes) {
    switch (format_) {
      case SampleFormat::U8: return feed<uint8_t>(data, bytes);
      case SampleFormat::I16: return feed<int16_t>(data, bytes);
      case SampleFormat::I32: return feed<int32_t>(data, bytes);
      default: return feed<float>(data, bytes);
    }
  }

  template <class T>
  void feed(const void* data, size_t bytes) {
    // The span points into the stream's buffer and is valid until pa_stream_drop, so samples
    // needed later must be copied during this call. 3840 bytes of float give 960 interleaved
    // samples, which is 480 stereo frames.
    pipeline_.on_captured_samples(std::span<const T>(static_cast<const T*>(data), bytes / sizeof(T)));
  }

  // Declared first and so destroyed last, after the pipeline.
  std::unique_ptr<PulseContext> server_;
  AudioCapturePipeline pipeline_;
  SampleFormat format_;
  std::shared_ptr<std::atomic<bool>> stream_error_;
  pa_stream* stream_ = nullptr;
  bool running_ = false;  // only touched under the loop's lock or on its thread
  std::string followed_sink_;  // likewise
};

}  // namespace

std::string InputConfig::debug_text() const {
  return fmt::format("channels={}, sample_rate={}, sample_format={}", channels, sample_rate,
                     sample_format_name(format));
}

zqh_common::Result<InputDevice> get_loopback_device() {
  auto connected = connect();
  if (auto* error = std::get_if<std::string>(&connected)) return Error::other(*error);
  auto& server = *std::get<std::unique_ptr<PulseContext>>(connected);
  const auto names = server_names(server);
  if (!names) return Error::other(kNoDefault);
  // A server without a default sink gives an empty name here, which comes back as an empty monitor
  // and ends in the same error.
  const std::string monitor = monitor_of_sink(server, names->default_sink);
  if (monitor.empty()) return Error::other(kNoDefault);
  auto device = with_format(source_by_name(server, monitor), "Failed to get input output format");
  if (device) device->followed_sink = names->default_sink;
  return device;
}

zqh_common::Result<InputDevice> choose_source(const std::string& name, const SourceLookup& server) {
  if (std::optional<InputDevice> named = server.source_by_name(name)) return *named;
  const std::optional<std::string> fallback = server.default_source();
  // The empty case matters because server_names reports a missing default source as an empty
  // string.
  if (!fallback || fallback->empty()) return Error::other(kNoDefault);
  std::optional<InputDevice> device = server.source_by_name(*fallback);
  if (!device) return Error::other(kNoDefault);
  return *device;
}

zqh_common::Result<InputDevice> get_device(const std::string& name) {
  auto connected = connect();
  if (auto* error = std::get_if<std::string>(&connected)) return Error::other(*error);
  auto& server = *std::get<std::unique_ptr<PulseContext>>(connected);
  // The lambdas borrow the local connection, which is fine because choose_source calls them before
  // it returns and keeps neither.
  auto device = choose_source(name, SourceLookup{
                                        [&](const std::string& n) { return source_by_name(server, n); },
                                        [&]() -> std::optional<std::string> {
                                          const auto names = server_names(server);
                                          if (!names) return std::nullopt;
                                          return names->default_source;
                                        },
                                    });
  if (!device) return device.error();
  ZLOG_INFO(kTarget, "Input device: {}", device->name);
  return with_format(*device, "Failed to get default input format");
}

std::optional<std::string> default_input_device_name() {
  auto connected = connect();
  // The reason for a failed connection is dropped; callers see the same result as for a server
  // without a default.
  if (std::holds_alternative<std::string>(connected)) return std::nullopt;
  const auto names = server_names(*std::get<std::unique_ptr<PulseContext>>(connected));
  if (!names || names->default_source.empty()) return std::nullopt;
  return names->default_source;
}

zqh_common::Result<std::unique_ptr<CaptureStream>> build_input_stream(const InputDevice& device,
                                                                      AudioCapturePipeline pipeline,
                                                                      std::shared_ptr<std::atomic<bool>> stream_error) {
  ZLOG_DEBUG(kTarget, "Audio sample rate : {}", pipeline.target_rate());
  auto connected = PulseContext::connect("Failed to build input stream");
  if (auto* error = std::get_if<std::string>(&connected)) return Error::other(*error);
  auto stream = std::make_unique<PulseCaptureStream>(std::move(std::get<std::unique_ptr<PulseContext>>(connected)),
                                                     std::move(pipeline), device.config.format, std::move(stream_error));
  // On failure the stream is destroyed on return, and its destructor stops the loop and releases
  // whatever connect had created.
  if (std::string error = stream->start(device); !error.empty()) return Error::other(error);
  return std::unique_ptr<CaptureStream>(std::move(stream));
}

}  // namespace vantor::server::audio_service
