// The WebRTC stack on GStreamer: one pipeline holding one webrtcbin per peer connection.
//
// webrtcbin raises its signals on its own ":pc" thread, libnice on its agent thread and the
// SCTP elements on streaming threads. None of those may wait: every handler here takes a short
// lock at most and hands the rest to the "webrtc-io" runtime. Pipeline state changes (which
// join streaming threads) happen only on "webrtc-io".
//
// A data-channel-only webrtcbin never moves its own connection states, so the state comes
// from the NiceAgent (component-state-changed), the selected pair from new-selected-pair-full.

#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "libs/zqh_common/src/webrtc/stream_reset_hold.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/sctp/sctpsendmeta.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <nlohmann/json.hpp>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <mutex>

namespace zqh_common::webrtc {
namespace {

constexpr const char* kLog = "zqh_common::webrtc";
// Incoming messages wait for the reader in a queue of at most this many bytes; a reader that
// falls further behind ends the stream (a reliable stream cannot skip a message).
constexpr size_t kIncomingQueueBytes = 32 * 1024 * 1024;
// Sends pause while the channel buffers more than this, until it drains to the low mark.
constexpr uint64_t kBufferedHigh = 1024 * 1024;
constexpr uint64_t kBufferedLow = 256 * 1024;
// How often a close looks whether the channel has handed everything on, and how long before
// the end of its grace period it closes the channel regardless.
constexpr auto kDrainPoll = std::chrono::milliseconds(5);
constexpr auto kDrainMargin = std::chrono::milliseconds(100);
// How long a close waits for the channel to report closed before the pipeline goes. It outlasts
// one retransmission of the SCTP layer (its timer is at least 1 s): a message the network lost
// just before the close is sent again before the pipeline goes, instead of being lost for good.
constexpr auto kCloseGrace = std::chrono::milliseconds(2000);
// The longest a peer's stream reset waits for the messages before it (see stream_reset_hold.h);
// well within the sender's grace period.
constexpr auto kResetHold = std::chrono::milliseconds(400);
// Holds every outgoing channel message this long before it goes on (tests).
std::atomic<int> send_delay_ms_for_test{0};
// Holds every incoming channel message this long on its way out of the SCTP decoder (tests).
std::atomic<int> receive_delay_ms_for_test{0};
// Drops this many of the next outgoing packets that can carry a message (tests).
std::atomic<int> drop_sent_packets_for_test{0};
// Smaller packets are acknowledgements and heartbeats.
constexpr gsize kDroppableSizeForTest = 500;
// Set while a held packet goes into the SCTP decoder, so that its probe lets it in.
thread_local bool releasing_held = false;

void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// The executor of the runtime, or nothing.
void post_io(std::function<void()> fn) {
  if (auto ex = webrtc_executor()) asio::post(*ex, std::move(fn));
}

// Holds every buffer that passes `pad` for `ms` milliseconds (tests).
void add_delay_probe(GstPad* pad, int ms) {
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer delay) {
        g_usleep(static_cast<gulong>(GPOINTER_TO_INT(delay)) * 1000);
        return GST_PAD_PROBE_OK;
      },
      GINT_TO_POINTER(ms), nullptr);
}

// The SCTP encoder's pad that takes the channel's outgoing messages; null when the channel is
// not linked (any more).
GstPad* encoder_pad(GstElement* webrtc, GstWebRTCDataChannel* channel) {
  gint id = -1;
  g_object_get(channel, "id", &id, nullptr);
  if (id < 0) return nullptr;
  std::string name = "sink_" + std::to_string(id);
  GstPad* found = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "sctpenc")) {
      found = gst_element_get_static_pad(element, name.c_str());
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Drops on the way to the network what `drop_sent_packets_for_test` asks for (tests).
void add_drop_probe(GstElement* webrtc) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "nicesink")) {
      if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
        gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer) {
              if (gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) < kDroppableSizeForTest) return GST_PAD_PROBE_OK;
              int left = drop_sent_packets_for_test.load();
              while (left > 0 && !drop_sent_packets_for_test.compare_exchange_weak(left, left - 1)) {
              }
              return left > 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
        gst_object_unref(sink);
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

std::string candidate_display(const NiceCandidate* c) {
  static const char* types[] = {"host", "srflx", "prflx", "relay"};
  char address[NICE_ADDRESS_STRING_LEN] = {};
  nice_address_to_string(&c->addr, address);
  const char* type = c->type <= NICE_CANDIDATE_TYPE_RELAYED ? types[c->type] : "unknown";
  const char* proto = c->transport == NICE_CANDIDATE_TRANSPORT_UDP ? "udp" : "tcp";
  return std::string(proto) + " " + type + " " + address + ":" + std::to_string(nice_address_get_port(&c->addr));
}

std::string sdp_text(GstWebRTCSessionDescription* d) {
  gchar* text = gst_sdp_message_as_text(d->sdp);
  std::string out(text);
  g_free(text);
  return out;
}

Result<GstWebRTCSessionDescription*> make_description(const SessionDescription& d) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(d.sdp.data()), d.sdp.size(), sdp) != GST_SDP_OK) {
    gst_sdp_message_free(sdp);
    return Error::invalid_data("SDP parse error");
  }
  GstWebRTCSDPType type = d.type == "offer"      ? GST_WEBRTC_SDP_TYPE_OFFER
                          : d.type == "answer"   ? GST_WEBRTC_SDP_TYPE_ANSWER
                          : d.type == "pranswer" ? GST_WEBRTC_SDP_TYPE_PRANSWER
                                                 : GST_WEBRTC_SDP_TYPE_ROLLBACK;
  return gst_webrtc_session_description_new(type, sdp);
}

// A GstPromise whose reply a task awaits on "webrtc-io".
struct PromiseWait {
  explicit PromiseWait(Executor ex) : done(std::move(ex)) {}
  Notify done;
  std::mutex mu;
  GstStructure* reply = nullptr;
  bool ok = false;
  ~PromiseWait() {
    if (reply) gst_structure_free(reply);
  }
};

GstPromise* promise_for(const std::shared_ptr<PromiseWait>& wait) {
  auto* holder = new std::shared_ptr<PromiseWait>(wait);
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto& w = *static_cast<std::shared_ptr<PromiseWait>*>(data);
        {
          std::lock_guard lock(w->mu);
          w->ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
          if (const GstStructure* reply = gst_promise_get_reply(promise)) w->reply = gst_structure_copy(reply);
        }
        w->done.notify_one();
      },
      holder, [](gpointer data) { delete static_cast<std::shared_ptr<PromiseWait>*>(data); });
}

std::string promise_error(const std::shared_ptr<PromiseWait>& w, const char* what) {
  std::lock_guard lock(w->mu);
  GError* error = nullptr;
  if (w->reply && gst_structure_get(w->reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
    std::string text = std::string(what) + ": " + error->message;
    g_error_free(error);
    return text;
  }
  return std::string(what) + (w->ok ? "" : ": no reply");
}

// The fingerprint ("sha-256 AB:CD:...") of a PEM certificate under the hash an SDP names;
// empty for a hash we do not know or a certificate that does not decode.
std::string pem_fingerprint(const std::string& pem, std::string_view hash) {
  GChecksumType type;
  if (hash == "sha-1") type = G_CHECKSUM_SHA1;
  else if (hash == "sha-256") type = G_CHECKSUM_SHA256;
  else if (hash == "sha-384") type = G_CHECKSUM_SHA384;
  else if (hash == "sha-512") type = G_CHECKSUM_SHA512;
  else return "";
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  size_t begin = pem.find(kBegin), end = pem.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  std::string body = pem.substr(begin + kBegin.size(), end - begin - kBegin.size());
  gsize der_size = 0;
  guchar* der = g_base64_decode(body.c_str(), &der_size);
  if (!der || der_size == 0) {
    g_free(der);
    return "";
  }
  GChecksum* checksum = g_checksum_new(type);
  g_checksum_update(checksum, der, der_size);
  g_free(der);
  guint8 digest[64];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_checksum_free(checksum);
  static const char hex[] = "0123456789ABCDEF";
  std::string out(hash);
  out += ' ';
  for (gsize i = 0; i < digest_size; ++i) {
    if (i) out += ':';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

bool same_fingerprint(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

class GstPeer;

// What a probe on the SCTP decoder holds: the stack's threads never hold the peer itself.
struct DecoderProbe {
  std::shared_ptr<StreamResetHold> hold;
  std::weak_ptr<GstPeer> peer;
  uint16_t stream;
  // A held reset may go on now: the release runs on "webrtc-io".
  void release_if_held() const;
};

// The stream's data channel, message by message.
class GstRawChannel final : public RawChannel {
 public:
  GstRawChannel(Executor ex, GstWebRTCDataChannel* channel)
      : incoming_(ex, kIncomingQueueBytes), low_(ex), channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))) {}
  ~GstRawChannel() override { gst_object_unref(channel_); }

  Task<Result<Bytes>> read() override {
    auto r = co_await incoming_.pop();
    if (!r) co_return r.error();
    if (!*r) co_return Bytes{};
    co_return std::move(**r);
  }

  Task<Result<void>> write(std::span<const uint8_t> message) override {
    while (true) {
      if (closed_) co_return Error::broken_pipe("WebRTC data channel closed");
      guint64 buffered = 0;
      g_object_get(channel_, "buffered-amount", &buffered, nullptr);
      if (buffered <= kBufferedHigh) break;
      co_await low_.wait();
    }
    GBytes* bytes = g_bytes_new(message.data(), message.size());
    GError* error = nullptr;
    gboolean ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
    if (!ok) {
      std::string text = error ? error->message : "send failed";
      if (error) g_error_free(error);
      co_return Error::broken_pipe("WebRTC data channel write failed: " + text);
    }
    written_ += message.size();
    co_return Result<void>{};
  }

  // What reaches the SCTP encoder is counted from now on; false when it already was.
  bool count_handed_on() { return !counted_.exchange(true); }
  // Stack threads: a message of ours reached the SCTP encoder.
  void handed_on(size_t size) { handed_ += size; }
  // Every message written has reached the SCTP encoder, as far as that is counted.
  bool all_handed_on() const { return !counted_ || handed_ >= written_; }
  // The close has begun: what is written from now on would not go out before it.
  void refuse_writes() {
    closed_ = true;
    low_.notify_one();
  }

  // Stack threads.
  bool deliver(GBytes* data) {
    gsize size = 0;
    const auto* p = static_cast<const uint8_t*>(g_bytes_get_data(data, &size));
    // An empty channel message would read as the end; a fragment always has its header.
    if (size == 0) return true;
    return incoming_.push(Bytes(p, p + size), size);
  }
  void overflowed() { incoming_.fail(Error::other("WebRTC incoming queue full: the reader fell behind")); }
  void drained() { low_.notify_one(); }
  void ended() {
    closed_ = true;
    incoming_.finish();
    low_.notify_one();
  }
  GstWebRTCDataChannel* channel() const { return channel_; }

 private:
  WaitQueue<Bytes> incoming_;
  Notify low_;
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> handed_{0};
  std::atomic<bool> counted_{false};
  GstWebRTCDataChannel* channel_;
};

class GstPeer final : public RtcPeer, public std::enable_shared_from_this<GstPeer> {
 public:
  GstPeer(Executor ex, std::weak_ptr<PeerEvents> events) : ex_(std::move(ex)), events_(std::move(events)) {}
  ~GstPeer() override { shutdown(); }

  Result<void> build(const PeerConfig& config);

  Task<Result<SessionDescription>> create_offer() override;
  Task<Result<SessionDescription>> create_answer(SessionDescription offer) override;
  Task<Result<void>> set_remote_description(SessionDescription answer) override;
  Result<void> add_ice_candidate(std::string candidate, std::optional<std::string> mid,
                                 std::optional<uint16_t> mline) override;
  std::optional<std::string> local_sdp() const override {
    std::lock_guard lock(mu_);
    return local_sdp_;
  }
  std::optional<std::string> remote_sdp() const override {
    std::lock_guard lock(mu_);
    return remote_sdp_;
  }
  std::optional<CandidatePair> selected_pair() const override {
    std::lock_guard lock(mu_);
    return pair_;
  }
  void close() override;

 private:
  friend struct DecoderProbe;
  void close_when_handed_on(std::chrono::steady_clock::time_point give_up);
  void finish_close();
  // Handlers (stack threads).
  static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer self);
  static void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer self);
  static void on_component_state(NiceAgent*, guint stream, guint component, guint state, gpointer self);
  static void on_selected_pair(NiceAgent*, guint stream, guint component, NiceCandidate* local, NiceCandidate* remote,
                               gpointer self);
  static void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer self);
  static void on_element_added(GstBin*, GstElement* element, gpointer self);
  static void on_decoder_pad(GstElement*, GstPad* pad, gpointer self);
  // "webrtc-io": hands the held packets that may go on to the SCTP decoder.
  void release_held();
  static void on_channel_open(GstWebRTCDataChannel* channel, gpointer self);
  static void on_channel_close(GstWebRTCDataChannel* channel, gpointer self);
  static void on_message_data(GstWebRTCDataChannel* channel, GBytes* data, gpointer self);
  static void on_buffered_low(GstWebRTCDataChannel* channel, gpointer self);
  static GstBusSyncReply on_bus(GstBus*, GstMessage* message, gpointer self);

  void report(std::function<void(PeerEvents&)> fn);
  void watch_channel(GstWebRTCDataChannel* channel);
  void channel_opened(GstWebRTCDataChannel* channel);
  void count_handed_on(const std::shared_ptr<GstRawChannel>& raw);
  void remote_closed(const char* why);
  // Empty when the peer's DTLS certificate has the fingerprint of its description, else why not.
  std::string check_remote_certificate();
  Task<Result<GstWebRTCSessionDescription*>> make(const char* signal, const char* field);
  Task<Result<void>> set_description(const char* signal, GstWebRTCSessionDescription* d);
  void flush_held_candidates();
  void shutdown();

  Executor ex_;
  std::weak_ptr<PeerEvents> events_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  NiceAgent* agent_ = nullptr;
  GstElement* decoder_ = nullptr;  // the SCTP decoder, once webrtcbin made it
  const std::shared_ptr<StreamResetHold> reset_hold_ = std::make_shared<StreamResetHold>(kResetHold);
  std::mutex release_mu_;  // one release at a time, in order; guards release_timer_
  bool release_timer_ = false;
  mutable std::mutex mu_;
  std::optional<std::string> local_sdp_;
  std::optional<std::string> remote_sdp_;
  std::vector<std::string> local_mids_;
  std::vector<std::string> remote_mids_;
  bool remote_set_ = false;
  std::vector<std::pair<guint, std::string>> held_;
  std::optional<CandidatePair> pair_;
  bool ever_connected_ = false;
  bool accepted_ = false;
  GstWebRTCDataChannel* bootstrap_ = nullptr;
  std::vector<GstWebRTCDataChannel*> watched_;
  std::shared_ptr<GstRawChannel> raw_;
  std::atomic<bool> closed_{false};
  bool shut_ = false;
};

std::vector<std::string> mids_of(const GstSDPMessage* sdp) {
  std::vector<std::string> mids;
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, m), "mid");
    mids.emplace_back(mid ? mid : "");
  }
  return mids;
}

Result<void> require_elements(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory)
      return Error::other(std::string("GStreamer element \"") + name +
                          "\" is missing (install gstreamer1.0-plugins-bad and gstreamer1.0-nice)");
    gst_object_unref(factory);
  }
  return {};
}

Result<void> GstPeer::build(const PeerConfig& config) {
  init_gstreamer();
  if (auto ok = require_elements({"webrtcbin", "nicesrc", "nicesink", "dtlsdec", "dtlsenc", "sctpenc", "sctpdec"}); !ok)
    return ok;
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) return Error::other("GStreamer could not build a webrtcbin pipeline");
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
               config.relay_only ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
  for (const auto& server : config.servers) {
    const std::string& url = server.urls.front();
    size_t colon = url.find(':');
    std::string scheme = url.substr(0, colon), hostport = url.substr(colon + 1);
    if (scheme == "stun") {
      g_object_set(webrtc_, "stun-server", ("stun://" + hostport).c_str(), nullptr);
    } else if (scheme == "turn" || scheme == "turns") {
      gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
      gchar* pass = g_uri_escape_string(server.credential.c_str(), nullptr, FALSE);
      std::string uri = scheme + "://" + user + ":" + pass + "@" + hostport;
      g_free(user);
      g_free(pass);
      gboolean added = FALSE;
      g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
      if (!added) ZLOG_WARN(kLog, "WebRTC TURN server {} not accepted", url);
    }
  }
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice) {
    g_object_get(ice, "agent", &agent_, nullptr);
    gst_object_unref(ice);
  }
  if (!agent_) return Error::other("GStreamer webrtcbin has no libnice agent");
  // No UPnP: nothing asks a router on the network to open ports unless a user configures a server.
  g_object_set(agent_, "keepalive-conncheck", TRUE, "stun-max-retransmissions", config.max_binding_requests, "upnp",
               FALSE, nullptr);
  for (const auto& address : config.local_addresses) {
    NiceAddress a;
    nice_address_init(&a);
    if (nice_address_set_from_string(&a, address.c_str())) nice_agent_add_local_address(agent_, &a);
  }
  g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(on_ice_candidate), this);
  g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(on_data_channel), this);
  g_signal_connect(webrtc_, "element-added", G_CALLBACK(on_element_added), this);
  g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(on_component_state), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(on_selected_pair), this);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(bus, on_bus, this, nullptr);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return Error::other("GStreamer webrtcbin pipeline did not start");
  return {};
}

void GstPeer::report(std::function<void(PeerEvents&)> fn) {
  auto events = events_.lock();
  if (!events) return;
  fn(*events);
  // The last reference must not go on a stack thread: the teardown joins those threads.
  post_io([keep = std::move(events)] {});
}

void GstPeer::on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  if (!candidate || !*candidate) return;
  nlohmann::ordered_json json;
  json["candidate"] = candidate;
  {
    std::lock_guard lock(self->mu_);
    if (mline < self->local_mids_.size() && !self->local_mids_[mline].empty())
      json["sdpMid"] = self->local_mids_[mline];
    else
      json["sdpMid"] = nullptr;
  }
  json["sdpMLineIndex"] = mline;
  json["usernameFragment"] = nullptr;
  std::string text = json.dump();
  self->report([&](PeerEvents& e) { e.on_local_candidate(std::move(text)); });
}

// webrtcbin forwards candidates on its own thread, after the agent has seen them: the end of
// gathering is taken from webrtcbin too, so that it comes after the last candidate.
void GstPeer::on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer p) {
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
  static_cast<GstPeer*>(p)->report([](PeerEvents& e) { e.on_local_candidate(std::nullopt); });
}

void GstPeer::on_component_state(NiceAgent*, guint, guint, guint state, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  std::optional<PeerState> s;
  switch (state) {
    case NICE_COMPONENT_STATE_GATHERING:
    case NICE_COMPONENT_STATE_CONNECTING: s = PeerState::Connecting; break;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY: {
      std::lock_guard lock(self->mu_);
      self->ever_connected_ = true;
      s = PeerState::Connected;
      break;
    }
    case NICE_COMPONENT_STATE_DISCONNECTED: {
      // The agent starts out "disconnected"; only a loss after a connection counts.
      std::lock_guard lock(self->mu_);
      if (self->ever_connected_) s = PeerState::Disconnected;
      break;
    }
    case NICE_COMPONENT_STATE_FAILED: s = PeerState::Failed; break;
    default: break;
  }
  if (!s) return;
  if (*s == PeerState::Failed) {
    self->report([](PeerEvents& e) { e.on_peer_state(PeerState::Failed); });
    return;
  }
  self->report([s](PeerEvents& e) { e.on_peer_state(*s); });
}

void GstPeer::on_selected_pair(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  CandidatePair pair;
  pair.display = "(local) " + candidate_display(local) + " <-> (remote) " + candidate_display(remote);
  pair.relay = local->type == NICE_CANDIDATE_TYPE_RELAYED || remote->type == NICE_CANDIDATE_TYPE_RELAYED;
  std::lock_guard lock(self->mu_);
  self->pair_ = std::move(pair);
}

void GstPeer::on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  gchar* label = nullptr;
  gboolean ordered = FALSE;
  gint retransmits = -1, lifetime = -1;
  g_object_get(channel, "label", &label, "ordered", &ordered, "max-retransmits", &retransmits, "max-packet-lifetime",
               &lifetime, nullptr);
  std::string name = label ? label : "";
  g_free(label);
  bool reliable = ordered && retransmits < 0 && lifetime < 0;
  bool first = false;
  if (reliable) {
    std::lock_guard lock(self->mu_);
    first = !self->accepted_;
    self->accepted_ = true;
  }
  if (!first) {
    if (reliable)
      ZLOG_WARN(kLog, "Ignoring extra WebRTC data channel {}", name);
    else
      ZLOG_WARN(kLog, "Rejecting WebRTC data channel {}: not ordered and fully reliable", name);
    auto* ref = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
    post_io([ref] {
      gst_webrtc_data_channel_close(ref);
      gst_object_unref(ref);
    });
    return;
  }
  ZLOG_DEBUG(kLog, "Remote data channel {} ready", name);
  self->watch_channel(channel);
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) self->channel_opened(channel);
}

// webrtcbin makes its SCTP decoder with the data channel transport, before any packet flows.
void GstPeer::on_element_added(GstBin*, GstElement* element, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory || !g_str_equal(GST_OBJECT_NAME(factory), "sctpdec")) return;
  {
    std::lock_guard lock(self->mu_);
    if (self->decoder_ || self->shut_) return;
    self->decoder_ = GST_ELEMENT(gst_object_ref(element));
  }
  g_signal_connect(element, "pad-added", G_CALLBACK(on_decoder_pad), self);
  GstPad* sink = gst_element_get_static_pad(element, "sink");
  if (!sink) return;
  gst_pad_add_probe(
      sink, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        if (releasing_held) return GST_PAD_PROBE_OK;
        auto& probe = *static_cast<DecoderProbe*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
        auto verdict = probe.hold->incoming({map.data, map.size}, std::chrono::steady_clock::now());
        gst_buffer_unmap(buffer, &map);
        probe.release_if_held();
        if (!verdict.held) return GST_PAD_PROBE_OK;
        if (verdict.instead->empty()) return GST_PAD_PROBE_DROP;
        GST_PAD_PROBE_INFO_DATA(info) = gst_buffer_new_memdup(verdict.instead->data(), verdict.instead->size());
        gst_buffer_unref(buffer);
        return GST_PAD_PROBE_OK;
      },
      new DecoderProbe{self->reset_hold_, self->weak_from_this(), 0},
      [](gpointer data) { delete static_cast<DecoderProbe*>(data); });
  gst_object_unref(sink);
}

// A stream's pad of the SCTP decoder appears before its first message is queued on it.
void GstPeer::on_decoder_pad(GstElement*, GstPad* pad, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  guint stream = 0;
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || sscanf(GST_PAD_NAME(pad), "src_%u", &stream) != 1 || stream > 0xFFFF)
    return;
  if (int ms = receive_delay_ms_for_test; ms > 0) add_delay_probe(pad, ms);
  // Each buffer the pad pushes is one whole message, out of the queue a reset would drop.
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        auto& probe = *static_cast<DecoderProbe*>(data);
        probe.hold->handed_on(probe.stream);
        probe.release_if_held();
        return GST_PAD_PROBE_OK;
      },
      new DecoderProbe{self->reset_hold_, self->weak_from_this(), static_cast<uint16_t>(stream)},
      [](gpointer data) { delete static_cast<DecoderProbe*>(data); });
}

void DecoderProbe::release_if_held() const {
  if (!hold->next_deadline()) return;
  post_io([peer = peer] {
    if (auto self = peer.lock()) self->release_held();
  });
}

void GstPeer::release_held() {
  std::lock_guard release(release_mu_);
  GstElement* decoder = nullptr;
  {
    std::lock_guard lock(mu_);
    if (shut_ || !decoder_) return;
    decoder = GST_ELEMENT(gst_object_ref(decoder_));
  }
  if (GstPad* sink = gst_element_get_static_pad(decoder, "sink")) {
    for (auto& packet : reset_hold_->take_ready(std::chrono::steady_clock::now())) {
      releasing_held = true;
      gst_pad_chain(sink, gst_buffer_new_memdup(packet.data(), packet.size()));
      releasing_held = false;
    }
    gst_object_unref(sink);
  }
  gst_object_unref(decoder);
  auto next = reset_hold_->next_deadline();
  if (!next || release_timer_) return;
  release_timer_ = true;
  auto timer = std::make_shared<asio::steady_timer>(ex_, *next);
  timer->async_wait([timer, weak = weak_from_this()](boost::system::error_code) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard release(self->release_mu_);
      self->release_timer_ = false;
    }
    self->release_held();
  });
}

void GstPeer::watch_channel(GstWebRTCDataChannel* channel) {
  {
    std::lock_guard lock(mu_);
    raw_ = std::make_shared<GstRawChannel>(ex_, channel);
    watched_.push_back(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
  }
  g_object_set(channel, "buffered-amount-low-threshold", static_cast<guint64>(kBufferedLow), nullptr);
  g_signal_connect(channel, "on-open", G_CALLBACK(on_channel_open), this);
  g_signal_connect(channel, "on-close", G_CALLBACK(on_channel_close), this);
  g_signal_connect(channel, "on-message-data", G_CALLBACK(on_message_data), this);
  g_signal_connect(channel, "on-buffered-amount-low", G_CALLBACK(on_buffered_low), this);
}

void GstPeer::channel_opened(GstWebRTCDataChannel*) {
  std::shared_ptr<GstRawChannel> raw;
  {
    std::lock_guard lock(mu_);
    raw = raw_;
  }
  if (!raw) return;
  // The DTLS layer takes any certificate: it is ours to hold the peer's to the fingerprint of
  // its description, which is what the handshake binds the peer's identity to. webrtcbin's
  // properties are not to be read from its own threads: the check runs on "webrtc-io".
  post_io([weak = weak_from_this(), raw] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    if (auto refused = self->check_remote_certificate(); !refused.empty()) {
      ZLOG_WARN(kLog, "WebRTC peer refused: {}", refused);
      self->remote_closed("DTLS certificate refused");
      return;
    }
    if (self->bootstrap_) ZLOG_DEBUG(kLog, "Local data channel bootstrap open.");
    if (self->webrtc_) add_drop_probe(self->webrtc_);
    self->count_handed_on(raw);
    self->report([raw](PeerEvents& e) { e.on_channel_open(raw); });
  });
}

void GstPeer::count_handed_on(const std::shared_ptr<GstRawChannel>& raw) {
  GstPad* pad = encoder_pad(webrtc_, raw->channel());
  if (!pad) return;
  if (!raw->count_handed_on()) return gst_object_unref(pad);
  // The channel's own control messages (SCTP payload protocol 50) are not ours.
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GType meta_api = g_type_from_name("GstSctpSendMetaAPI");
        auto* meta = meta_api ? reinterpret_cast<GstSctpSendMeta*>(gst_buffer_get_meta(buffer, meta_api)) : nullptr;
        if (meta && meta->ppid == 50) return GST_PAD_PROBE_OK;
        if (auto raw = static_cast<std::weak_ptr<GstRawChannel>*>(data)->lock())
          raw->handed_on(gst_buffer_get_size(buffer));
        return GST_PAD_PROBE_OK;
      },
      new std::weak_ptr<GstRawChannel>(raw), [](gpointer data) { delete static_cast<std::weak_ptr<GstRawChannel>*>(data); });
  if (int ms = send_delay_ms_for_test; ms > 0) {
    if (GstPad* source = gst_pad_get_peer(pad)) {
      add_delay_probe(source, ms);
      gst_object_unref(source);
    }
  }
  gst_object_unref(pad);
}

std::string GstPeer::check_remote_certificate() {
  std::optional<std::string> sdp;
  {
    std::lock_guard lock(mu_);
    sdp = remote_sdp_;
  }
  if (!sdp) return "no remote description";
  auto expected = sdp_fingerprint(*sdp);
  if (!expected) return expected.error().message;
  GstWebRTCSCTPTransport* sctp = nullptr;
  if (webrtc_) g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
  GstWebRTCDTLSTransport* dtls = nullptr;
  if (sctp) {
    g_object_get(sctp, "transport", &dtls, nullptr);
    gst_object_unref(sctp);
  }
  gchar* pem = nullptr;
  if (dtls) {
    g_object_get(dtls, "remote-certificate", &pem, nullptr);
    gst_object_unref(dtls);
  }
  if (!pem) return "the DTLS certificate of the peer is unavailable";
  std::string text(pem);
  g_free(pem);
  auto space = expected->find(' ');
  std::string hash = expected->substr(0, space == std::string::npos ? 0 : space);
  for (auto& c : hash) c = g_ascii_tolower(c);
  if (!same_fingerprint(pem_fingerprint(text, hash), *expected))
    return "the DTLS certificate of the peer does not match the fingerprint of its description";
  return "";
}

void GstPeer::on_channel_open(GstWebRTCDataChannel* channel, gpointer p) { static_cast<GstPeer*>(p)->channel_opened(channel); }

void GstPeer::on_channel_close(GstWebRTCDataChannel*, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  if (!self->closed_) return self->remote_closed("data channel closed");
  // Our own close went out: the pipeline can go now.
  post_io([weak = self->weak_from_this()] {
    if (auto peer = weak.lock()) peer->finish_close();
  });
}

void GstPeer::on_message_data(GstWebRTCDataChannel*, GBytes* data, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  std::shared_ptr<GstRawChannel> raw;
  {
    std::lock_guard lock(self->mu_);
    raw = self->raw_;
  }
  if (!raw || raw->deliver(data)) return;
  // Dropped: the stream cannot go on without it. The close runs on "webrtc-io".
  raw->overflowed();
  self->remote_closed("incoming queue full");
}

void GstPeer::on_buffered_low(GstWebRTCDataChannel*, gpointer p) {
  auto* self = static_cast<GstPeer*>(p);
  std::lock_guard lock(self->mu_);
  if (self->raw_) self->raw_->drained();
}

GstBusSyncReply GstPeer::on_bus(GstBus*, GstMessage* message, gpointer p) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    // A remote abort shows as an error of the SCTP encoder: the connection is over.
    ZLOG_DEBUG(kLog, "WebRTC pipeline error from {}: {}", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
               error ? error->message : "");
    if (error) g_error_free(error);
    static_cast<GstPeer*>(p)->remote_closed("pipeline error");
  }
  return GST_BUS_DROP;
}

void GstPeer::remote_closed(const char* why) {
  if (closed_) return;
  ZLOG_DEBUG(kLog, "WebRTC peer connection ends: {}", why);
  auto weak = weak_from_this();
  post_io([weak] {
    if (auto self = weak.lock()) self->close();
  });
}

Task<Result<GstWebRTCSessionDescription*>> GstPeer::make(const char* signal, const char* field) {
  auto wait = std::make_shared<PromiseWait>(ex_);
  g_signal_emit_by_name(webrtc_, signal, nullptr, promise_for(wait));
  co_await wait->done.wait();
  GstWebRTCSessionDescription* d = nullptr;
  {
    std::lock_guard lock(wait->mu);
    if (wait->ok && wait->reply) gst_structure_get(wait->reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
  }
  if (!d) co_return Error::other("WebRTC " + promise_error(wait, signal));
  co_return d;
}

Task<Result<void>> GstPeer::set_description(const char* signal, GstWebRTCSessionDescription* d) {
  auto wait = std::make_shared<PromiseWait>(ex_);
  g_signal_emit_by_name(webrtc_, signal, d, promise_for(wait));
  co_await wait->done.wait();
  bool failed;
  {
    std::lock_guard lock(wait->mu);
    failed = !wait->ok || (wait->reply && gst_structure_has_field(wait->reply, "error"));
  }
  if (failed) co_return Error::other("WebRTC " + promise_error(wait, signal));
  co_return Result<void>{};
}

Task<Result<SessionDescription>> GstPeer::create_offer() {
  {
    // The stream's channel is our own "bootstrap": every channel the peer opens is an extra one.
    std::lock_guard lock(mu_);
    accepted_ = true;
  }
  g_signal_emit_by_name(webrtc_, "create-data-channel", "bootstrap", nullptr, &bootstrap_);
  if (!bootstrap_) co_return Error::other("WebRTC could not create the data channel");
  watch_channel(bootstrap_);
  auto offer = co_await make("create-offer", "offer");
  if (!offer) co_return offer.error();
  {
    std::lock_guard lock(mu_);
    local_mids_ = mids_of((*offer)->sdp);
  }
  auto set = co_await set_description("set-local-description", *offer);
  SessionDescription out{"offer", sdp_text(*offer)};
  gst_webrtc_session_description_free(*offer);
  if (!set) co_return set.error();
  std::lock_guard lock(mu_);
  local_sdp_ = out.sdp;
  co_return out;
}

Task<Result<SessionDescription>> GstPeer::create_answer(SessionDescription offer) {
  auto remote = co_await set_remote_description(std::move(offer));
  if (!remote) co_return remote.error();
  auto answer = co_await make("create-answer", "answer");
  if (!answer) co_return answer.error();
  {
    std::lock_guard lock(mu_);
    local_mids_ = mids_of((*answer)->sdp);
  }
  auto set = co_await set_description("set-local-description", *answer);
  SessionDescription out{"answer", sdp_text(*answer)};
  gst_webrtc_session_description_free(*answer);
  if (!set) co_return set.error();
  std::lock_guard lock(mu_);
  local_sdp_ = out.sdp;
  co_return out;
}

Task<Result<void>> GstPeer::set_remote_description(SessionDescription description) {
  auto d = make_description(description);
  if (!d) co_return d.error();
  {
    std::lock_guard lock(mu_);
    remote_mids_ = mids_of((*d)->sdp);
  }
  auto set = co_await set_description("set-remote-description", *d);
  gst_webrtc_session_description_free(*d);
  if (!set) co_return set.error();
  {
    std::lock_guard lock(mu_);
    remote_sdp_ = description.sdp;
    remote_set_ = true;
  }
  flush_held_candidates();
  co_return Result<void>{};
}

Result<void> GstPeer::add_ice_candidate(std::string candidate, std::optional<std::string> mid,
                                        std::optional<uint16_t> mline) {
  // webrtcbin reads any other text as the end of the peer's candidates.
  if (!candidate.starts_with("candidate:") && !candidate.starts_with("a=candidate:"))
    return Error::invalid_input("WebRTC ICE candidate must start with \"candidate:\": " + candidate.substr(0, 64));
  std::lock_guard lock(mu_);
  guint index = 0;
  if (mline) {
    index = *mline;
  } else if (mid) {
    auto it = std::find(remote_mids_.begin(), remote_mids_.end(), *mid);
    if (it != remote_mids_.end()) index = static_cast<guint>(it - remote_mids_.begin());
  }
  if (!remote_set_) {
    held_.emplace_back(index, std::move(candidate));
    return {};
  }
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", index, candidate.c_str());
  return {};
}

void GstPeer::flush_held_candidates() {
  std::vector<std::pair<guint, std::string>> held;
  {
    std::lock_guard lock(mu_);
    held.swap(held_);
  }
  for (auto& [index, candidate] : held) g_signal_emit_by_name(webrtc_, "add-ice-candidate", index, candidate.c_str());
}

void GstPeer::close() {
  if (closed_.exchange(true)) return;
  bool open = false;
  {
    std::lock_guard lock(mu_);
    if (raw_) {
      GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
      g_object_get(raw_->channel(), "ready-state", &state, nullptr);
      open = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
      if (open) raw_->refuse_writes();
    }
  }
  if (!open) return finish_close();
  // Closing the channel tells the peer, as soon as what was written has gone on; without it
  // the peer would notice only when its ICE checks give up. The pipeline goes when the
  // channel reports closed, or after a short grace period.
  close_when_handed_on(std::chrono::steady_clock::now() + kCloseGrace - kDrainMargin);
  auto timer = std::make_shared<asio::steady_timer>(ex_, kCloseGrace);
  timer->async_wait([timer, weak = weak_from_this()](boost::system::error_code) {
    if (auto self = weak.lock()) self->finish_close();
  });
}

// webrtcbin's close unlinks the channel from the SCTP encoder once its buffered amount is 0,
// which it counts down before a message is handed on: the last message can still be on its
// way and is then dropped. The close goes out once everything written has reached the encoder
// and the channel's source has finished handing on, or shortly before the grace period ends,
// when the pipeline goes regardless.
void GstPeer::close_when_handed_on(std::chrono::steady_clock::time_point give_up) {
  std::shared_ptr<GstRawChannel> raw;
  {
    std::lock_guard lock(mu_);
    if (shut_ || !raw_) return;
    raw = raw_;
  }
  if (!raw->all_handed_on() && std::chrono::steady_clock::now() < give_up) {
    auto timer = std::make_shared<asio::steady_timer>(ex_, kDrainPoll);
    timer->async_wait([timer, give_up, weak = weak_from_this()](boost::system::error_code) {
      if (auto self = weak.lock()) self->close_when_handed_on(give_up);
    });
    return;
  }
  if (!raw->all_handed_on()) {
    ZLOG_WARN(kLog, "WebRTC close: messages written have not reached the SCTP layer in time");
    return gst_webrtc_data_channel_close(raw->channel());
  }
  GstPad* pad = webrtc_ ? encoder_pad(webrtc_, raw->channel()) : nullptr;
  GstPad* source = pad ? gst_pad_get_peer(pad) : nullptr;
  if (pad) gst_object_unref(pad);
  if (!source) return gst_webrtc_data_channel_close(raw->channel());
  // Runs at once when the source is idle, else on its streaming thread once its push is done.
  gst_pad_add_probe(
      source, GST_PAD_PROBE_TYPE_IDLE,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        post_io([weak = *static_cast<std::weak_ptr<GstPeer>*>(data)] {
          auto self = weak.lock();
          if (!self) return;
          std::shared_ptr<GstRawChannel> raw;
          {
            std::lock_guard lock(self->mu_);
            if (!self->shut_) raw = self->raw_;
          }
          if (raw) gst_webrtc_data_channel_close(raw->channel());
        });
        return GST_PAD_PROBE_REMOVE;
      },
      new std::weak_ptr<GstPeer>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<GstPeer>*>(data); });
  gst_object_unref(source);
}

void GstPeer::finish_close() {
  {
    std::lock_guard lock(mu_);
    if (shut_) return;
  }
  shutdown();
  report([](PeerEvents& e) { e.on_peer_state(PeerState::Closed); });
}

void GstPeer::shutdown() {
  std::shared_ptr<GstRawChannel> raw;
  std::vector<GstWebRTCDataChannel*> watched;
  {
    std::lock_guard lock(mu_);
    if (shut_) return;
    shut_ = true;
    raw = raw_;
    watched.swap(watched_);
  }
  if (raw) raw->ended();
  for (auto* channel : watched) {
    g_signal_handlers_disconnect_by_data(channel, this);
    gst_object_unref(channel);
  }
  if (agent_) {
    g_signal_handlers_disconnect_by_data(agent_, this);
  }
  if (webrtc_) g_signal_handlers_disconnect_by_data(webrtc_, this);
  GstElement* decoder = nullptr;
  {
    std::lock_guard lock(mu_);
    std::swap(decoder, decoder_);
  }
  if (decoder) g_signal_handlers_disconnect_by_data(decoder, this);
  if (pipeline_) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
  if (decoder) gst_object_unref(decoder);
  if (bootstrap_) gst_object_unref(bootstrap_);
  bootstrap_ = nullptr;
  if (agent_) g_object_unref(agent_);
  agent_ = nullptr;
  if (pipeline_) gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  webrtc_ = nullptr;
}

}  // namespace

Result<std::shared_ptr<RtcPeer>> create_gst_peer(const PeerConfig& config, std::weak_ptr<PeerEvents> events) {
  auto ex = webrtc_executor();
  if (!ex) return Error::other("WebRTC I/O runtime unavailable");
  auto peer = std::make_shared<GstPeer>(*ex, std::move(events));
  if (auto built = peer->build(config); !built) return built.error();
  return std::shared_ptr<RtcPeer>(peer);
}

void prewarm_webrtc_stack() {
  post_io([] {
    init_gstreamer();
    // The first DTLS element makes the process's certificate, which takes a while.
    static GstElement* warm = gst_element_factory_make("dtlsdec", nullptr);
    if (warm) gst_object_ref_sink(warm);
  });
}

void set_webrtc_send_delay_for_test(std::chrono::milliseconds delay) {
  send_delay_ms_for_test = static_cast<int>(delay.count());
}

void drop_webrtc_sent_packets_for_test(int count) { drop_sent_packets_for_test = count; }

void set_webrtc_receive_delay_for_test(std::chrono::milliseconds delay) {
  receive_delay_ms_for_test = static_cast<int>(delay.count());
}

Result<void> require_webrtc_elements_for_test(std::initializer_list<const char*> names) {
  init_gstreamer();
  return require_elements(names);
}

}  // namespace zqh_common::webrtc
