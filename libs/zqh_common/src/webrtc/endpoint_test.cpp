// test-label: transport
#include "libs/zqh_common/src/webrtc/endpoint.h"

#include "libs/zqh_common/src/password_security/password_security.h"

#include <gtest/gtest.h>

namespace zqh_common::webrtc {
namespace {

std::string b64(std::string_view s) {
  return password_security::base64_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

TEST(WebRtcEndpoint, EncodesSortedCompactJsonWithoutCandidateLines) {
  SessionDescription offer{"offer",
                           "v=0\no=- 1 0 IN IP4 0.0.0.0\r\na=candidate:1 1 UDP 1 127.0.0.1 5000 typ host\r\n"
                           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\na=end-of-candidates\r\n"};
  struct Case {
    bool relay_only;
    std::string json;
  } cases[] = {
      {false, R"({"ice_policy":"all","sdp":"v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n","type":"offer"})"},
      {true, R"({"sdp":"v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n","type":"offer"})"},
  };
  for (const auto& c : cases) {
    std::string endpoint = encode_endpoint(offer, c.relay_only);
    EXPECT_EQ(endpoint, "webrtc://" + b64(c.json));
    EXPECT_EQ(decode_endpoint(endpoint).value(), c.json);
    EXPECT_EQ(endpoint_allows_all_candidates(endpoint), !c.relay_only);
    auto back = parse_session_description(decode_endpoint(endpoint).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, "offer");
  }
  EXPECT_NE(decode_endpoint(encode_endpoint({"", "v=0\r\n"}, true)).value().find(R"("type":"Unspecified")"),
            std::string::npos);
}

TEST(WebRtcEndpoint, DecodeRefusesWhatIsNoEndpoint) {
  struct Case {
    std::string endpoint;
    std::string error;  // empty: decodes to `json`
    std::string json;
  } cases[] = {
      {"webrtc://", "", ""},
      {"webrtc:/" + b64("{}"), "Invalid WebRTC endpoint format", ""},
      {"tcp://host", "Invalid WebRTC endpoint format", ""},
      {"webrtc://e30", "Failed to decode Base64 SDP", ""},  // "{}" without its padding
      {"webrtc://!!!!", "Failed to decode Base64 SDP", ""},
      {"webrtc://" + b64("\xff\xfe{}"), "Failed to convert decoded bytes to UTF-8", ""},
      {"webrtc://" + b64("\xc0\xaf"), "Failed to convert decoded bytes to UTF-8", ""},  // overlong "/"
      {"webrtc://" + b64("{\"a\":\"\xc3\xa9\"}"), "", "{\"a\":\"\xc3\xa9\"}"},
  };
  for (const auto& c : cases) {
    auto r = decode_endpoint(c.endpoint);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.endpoint;
      EXPECT_EQ(*r, c.json);
    } else {
      ASSERT_FALSE(r) << c.endpoint;
      EXPECT_EQ(r.error(), Error::invalid_input(c.error)) << c.endpoint;
    }
  }
  for (std::string bad : std::vector<std::string>{"", "webrtc://", "webrtc://!!", "webrtc://e30=", "webrtc://" + b64(R"({"ice_policy":"relay"})"),
                   "webrtc://" + b64(R"(["all"])")})
    EXPECT_FALSE(endpoint_allows_all_candidates(bad)) << bad;
}

TEST(WebRtcEndpoint, FingerprintAtSessionLevelElseFirstApplicationSection) {
  const std::string head = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  struct Case {
    std::string sdp;
    std::string fingerprint;  // empty: not found
  } cases[] = {
      {head + "a=fingerprint:sha-256 AA:BB\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
              "a=fingerprint:sha-256 CC:DD\r\n",
       "sha-256 AA:BB"},
      {head + "m=audio 9 RTP/AVP 0\r\na=fingerprint:sha-256 EE:FF\r\n"
              "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\na=fingerprint:sha-256 CC:DD\r\n",
       "sha-256 CC:DD"},
      // A valueless attribute ends its section; the next application section still counts.
      {head + "m=application 9 UDP/DTLS/SCTP x\r\na=fingerprint\r\na=fingerprint:sha-256 11:22\r\n"
              "m=application 9 UDP/DTLS/SCTP y\r\na=fingerprint:sha-1 33:44\r\n",
       "sha-1 33:44"},
      {head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n", ""},
  };
  for (const auto& c : cases) {
    auto r = sdp_fingerprint(c.sdp);
    if (c.fingerprint.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "SDP fingerprint attribute not found");
    } else {
      ASSERT_TRUE(r) << c.sdp;
      EXPECT_EQ(*r, c.fingerprint);
    }
  }
}

}  // namespace
}  // namespace zqh_common::webrtc
