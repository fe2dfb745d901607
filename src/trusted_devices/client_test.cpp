// test-label: client
// Trusted-device credentials on the controlling side: the issuer a connection binds them to,
// their stored form, reading them back, the login answer's credential, and a forward whose
// login presents the saved credential to a scripted host that re-issues it.
#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/trusted_devices/client.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/scripted_controlled_side.h"

#include <mutex>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
using namespace std::chrono_literals;

const std::string kKey(32, '\x11');
const std::string kCredential(32, '\x42');

std::string sealed(const std::string& clear) {
  auto out = zqh_common::password_security::machine_key_crypt(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(clear.data()), clear.size()), true);
  return std::string(out->begin(), out->end());
}

zqh::PeerInfo host_info() {
  zqh::PeerInfo info;
  info.set_username("alice");
  info.set_hostname("box");
  info.set_platform("Linux");
  info.set_version("1.5.3");
  return info;
}

class TrustedDevices : public ::testing::Test {
 protected:
  testkit::TempConfigHome home;
};

TEST_F(TrustedDevices, TheIssuerIsTheAddressOrTheServersAndTheHostKey) {
  auto direct = issuer_for("192.168.1.5:3000", false, kKey);
  ASSERT_TRUE(direct && *direct);
  EXPECT_EQ((*direct)->name_space, "direct-ip:192.168.1.5:3000");
  EXPECT_FALSE((*direct)->public_key);

  auto unsecured = issuer_for("123456789", false, kKey);
  ASSERT_TRUE(unsecured);
  EXPECT_FALSE(*unsecured);
  auto without_key = issuer_for("123456789", true, std::nullopt);
  ASSERT_TRUE(without_key);
  EXPECT_FALSE(*without_key);

  auto short_key = issuer_for("123456789", true, std::string(31, 'k'));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().message, "Invalid trusted host public key");

  auto named = issuer_for("123456789@rs.example.net", true, kKey);
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->name_space, "[\"rs.example.net\"]");
  EXPECT_EQ((*named)->public_key, kKey);

  // The configured servers in either order give one namespace.
  cfg::Config2 c = cfg::Config2::get();
  c.serial = 4;
  cfg::Config2::set(c);
  std::vector<std::string> spaces;
  for (const char* servers : {"b.example,a.example", "a.example,b.example"}) {
    cfg::Config::set_option("rendezvous-servers", servers);
    auto listed = issuer_for("123456789", true, kKey);
    ASSERT_TRUE(listed && *listed);
    spaces.push_back((*listed)->name_space);
  }
  EXPECT_EQ(spaces[0], "[\"a.example\",\"b.example\"]");
  EXPECT_EQ(spaces[1], spaces[0]);
}

TEST_F(TrustedDevices, StoredFormReadsBackAndRefusesWhatItIsNot) {
  const Issuer keyed{"[\"rs.example.net\"]", kKey};
  const std::string text = saved_token_text(keyed, "\x01\x02");
  EXPECT_TRUE(text.starts_with(R"({"issuer":{"namespace":"[\"rs.example.net\"]","public_key":[17,)")) << text;
  auto back = parse_saved_token(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->issuer, keyed);
  EXPECT_EQ(back->ciphertext, "\x01\x02");

  const std::pair<const char*, bool> cases[] = {
      {R"({"issuer":{"namespace":"direct-ip:h:1","public_key":null},"ciphertext":[1,2]})", true},
      {R"({"issuer":{"namespace":"direct-ip:h:1"},"ciphertext":[1,2],"extra":7})", true},
      {R"([["direct-ip:h:1",null],[1,2]])", true},
      {R"({"issuer":{"namespace":"direct-ip:h:1"},"ciphertext":[1,2]}  )", true},
      {R"({"issuer":{"namespace":"direct-ip:h:1"},"ciphertext":[1,2],"ciphertext":[3]})", false},
      {R"({"issuer":{"namespace":"direct-ip:h:1"},"ciphertext":[1,2]} x)", false},
      {R"({"issuer":{"namespace":"direct-ip:h:1","public_key":[1,2]},"ciphertext":[1]})", false},
      {R"({"issuer":{"public_key":null},"ciphertext":[1]})", false},
      {R"({"issuer":{"namespace":"direct-ip:h:1"},"ciphertext":[256]})", false},
      {R"({"issuer":{"namespace":"direct-ip:h:1"}})", false},
  };
  for (const auto& [stored, ok] : cases) EXPECT_EQ(parse_saved_token(stored).has_value(), ok) << stored;
}

TEST_F(TrustedDevices, ASavedCredentialIsReadOnlyForItsOwnIssuer) {
  const std::string peer = "123456789";
  const Issuer keyed{"[\"rs.example.net\"]", kKey};
  ASSERT_TRUE(store_issued_token(keyed, kCredential, peer, host_info()));
  auto profile = cfg::PeerProfile::load(peer);
  EXPECT_EQ(profile.info.username, "alice");
  EXPECT_EQ(profile.trusted_device_v2.find('\x42'), std::string::npos) << "stored sealed";

  auto same = read_saved_token(peer, keyed);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, kCredential);
  auto other_key = read_saved_token(peer, Issuer{keyed.name_space, std::string(32, '\x12')});
  ASSERT_TRUE(other_key);
  EXPECT_FALSE(*other_key);
  auto other_servers = read_saved_token(peer, Issuer{"[\"other.example\"]", kKey});
  ASSERT_TRUE(other_servers);
  EXPECT_FALSE(*other_servers);

  // A credential that opens to 16 bytes, or does not open at all, is ignored.
  for (const std::string& ciphertext : {sealed(std::string(16, 'x')), std::string("not sealed")}) {
    ASSERT_TRUE(cfg::PeerProfile::set_trusted_device_v2(peer, saved_token_text(keyed, ciphertext), {}).ok());
    auto ignored = read_saved_token(peer, keyed);
    ASSERT_TRUE(ignored);
    EXPECT_FALSE(*ignored);
  }
  EXPECT_FALSE(store_issued_token(keyed, std::string(16, 'x'), peer, host_info()));
}

// A peer profile that cannot be read leaves the connection to the password and the code, as
// the rest of the session does; it does not end the connection.
TEST_F(TrustedDevices, ADamagedProfileLeavesTheLoginToNormalAuthentication) {
  const std::string peer = "123456789";
  const Issuer keyed{"[\"rs.example.net\"]", kKey};
  ASSERT_TRUE(store_issued_token(keyed, kCredential, peer, host_info()));
  testkit::write_file(cfg::PeerProfile::path(peer), "trusted_device_v2 = \"unterminated\n[[[");
  testkit::LogCapture logs;
  auto context = load_trusted_device_credential(peer, true, kKey);
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_FALSE(*context) << "no credential to present, no enrollment";
  EXPECT_EQ(logs.count("Trusted-device credential unavailable; using normal authentication for this connection: "), 1u);

  auto direct = load_trusted_device_credential("192.168.1.5:3000", false, std::nullopt);
  ASSERT_TRUE(direct);
  ASSERT_TRUE(*direct) << "a readable (absent) profile still gives a context";
  EXPECT_FALSE((*direct)->credential);
}

TEST_F(TrustedDevices, TheLoginRequestCarriesTheCredentialOnlyWithAPassword) {
  TrustedHostContext context{"h:1", {"direct-ip:h:1", {}}, kCredential};
  zqh::Message with_password;
  with_password.mutable_login_request()->set_password("proof");
  present_credential(&context, with_password);
  EXPECT_TRUE(with_password.login_request().trusted_device_v2_supported());
  EXPECT_EQ(with_password.login_request().trusted_device_v2_token(), kCredential);
  EXPECT_TRUE(context.credential_presented);

  zqh::Message no_password;
  no_password.mutable_login_request()->set_trusted_device_v2_token("stale");
  present_credential(&context, no_password);
  EXPECT_TRUE(no_password.login_request().trusted_device_v2_supported());
  EXPECT_EQ(no_password.login_request().trusted_device_v2_token(), "");
  EXPECT_FALSE(context.credential_presented);

  zqh::Message no_context;
  no_context.mutable_login_request()->set_password("proof");
  present_credential(nullptr, no_context);
  EXPECT_FALSE(no_context.login_request().trusted_device_v2_supported());

  // "Trust this device" goes to the host only where it takes credentials.
  zqh::Auth2FA answer;
  answer.set_trust_this_device(true);
  on_two_factor_answer(nullptr, answer);
  EXPECT_FALSE(answer.trust_this_device());
  answer.set_trust_this_device(true);
  context.active = false;
  on_two_factor_answer(&context, answer);
  EXPECT_FALSE(answer.trust_this_device());
  answer.set_trust_this_device(true);
  context.active = true;
  on_two_factor_answer(&context, answer);
  EXPECT_TRUE(answer.trust_this_device());
  EXPECT_TRUE(context.enrollment_requested);
}

TEST_F(TrustedDevices, TheLoginAnswerKeepsOnlyCredentialsWeAskedFor) {
  auto sink = std::make_shared<client::HeadlessSink>();
  client::SessionConfig config;
  config.peer_id = "h.example:1";
  config.sink = sink;
  auto session = client::Session::create(std::move(config));
  const Issuer issuer{"direct-ip:h.example:1", {}};
  auto answer = [](bool supported, const std::string& token) {
    zqh::LoginResponse r;
    *r.mutable_peer_info() = host_info();
    r.set_trusted_device_v2_supported(supported);
    r.set_trusted_device_v2_token(token);
    return r;
  };
  auto flag = [&] { return session->read([](const client::SessionLoginState& s) { return s.enable_trusted_devices; }); };

  struct Case {
    const char* name;
    bool enrolled, presented, supported;
    std::string token;
    const char* error;  // the box text after "Trusted-device storage: ", or none
    bool stored;
  };
  const Case cases[] = {
      {"enrolled and issued", true, false, true, kCredential, nullptr, true},
      {"enrolled, nothing issued", true, false, true, "", "Login succeeded, but the host did not remember this device", false},
      {"re-issued for the presented one", false, true, true, kCredential, nullptr, true},
      {"unsolicited", false, false, true, kCredential, "Host returned an unsolicited trusted-device credential", false},
      {"re-issued by a host that takes none", false, true, false, kCredential,
       "Host returned an unsolicited trusted-device credential", false},
      {"nothing asked, nothing issued", false, false, true, "", nullptr, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(cfg::PeerProfile::set_trusted_device_v2("h.example:1", "", {}).ok());
    const size_t boxes = sink->boxes().size();
    TrustedHostContext context{"h.example:1", issuer, std::nullopt};
    context.enrollment_requested = c.enrolled;
    context.credential_presented = c.presented;
    handle_trusted_device_login_result(&context, answer(c.supported, c.token), *session);
    auto saved = read_saved_token("h.example:1", issuer);
    ASSERT_TRUE(saved) << c.name;
    EXPECT_EQ(saved->has_value(), c.stored) << c.name;
    if (c.error) {
      ASSERT_EQ(sink->boxes().size(), boxes + 1) << c.name;
      EXPECT_EQ(sink->boxes().back().type, "custom-error-trusted-device");
      EXPECT_EQ(sink->boxes().back().text, std::string("Trusted-device storage: ") + c.error);
      EXPECT_FALSE(flag()) << c.name;
    } else {
      EXPECT_EQ(sink->boxes().size(), boxes) << c.name;
      EXPECT_EQ(flag(), c.supported) << c.name;
    }
  }
  // A second factor asked for: the flag follows the host's answer, nothing is stored.
  zqh::LoginResponse second_factor;
  second_factor.set_error("2FA Required");
  second_factor.set_trusted_device_v2_supported(true);
  TrustedHostContext context{"h.example:1", issuer, std::nullopt};
  handle_trusted_device_login_result(&context, second_factor, *session);
  EXPECT_TRUE(context.active);
  EXPECT_TRUE(flag());
  handle_trusted_device_login_result(nullptr, second_factor, *session);
  EXPECT_FALSE(flag());
}

// A forward to a host found by its address: the login presents the credential saved for
// that address, and the host's re-issued credential replaces it.
TEST_F(TrustedDevices, AForwardPresentsTheSavedCredentialAndKeepsTheReissuedOne) {
  std::mutex mutex;
  std::optional<zqh::LoginRequest> seen;
  const std::string reissued(32, '\x43');
  testkit::ScriptedControlledSide host(
      host_info(),
      [](std::shared_ptr<testkit::ScriptedControlledSide::Stream> stream, zqh::LoginRequest) -> zqh_common::Task<void> {
        while (co_await testkit::ScriptedControlledSide::next_message(*stream)) {
        }
      },
      [&](const zqh::LoginRequest& request, zqh::LoginResponse& response) {
        std::lock_guard lock(mutex);
        seen = request;
        response.set_trusted_device_v2_supported(request.trusted_device_v2_supported());
        response.set_trusted_device_v2_token(reissued);
      });
  const Issuer issuer{"direct-ip:" + host.address(), {}};
  ASSERT_TRUE(store_issued_token(issuer, kCredential, host.address(), host_info()));

  cfg::LocalConfig::set_option("enable-port-forward-mux", "N");
  auto sink = std::make_shared<client::HeadlessSink>();
  client::SessionConfig config;
  config.peer_id = host.address();
  config.password = "secret";
  config.conn_type = zqh::PORT_FORWARD;
  config.sink = sink;
  auto session = client::Session::create(std::move(config));
  sink->accept_insecure(session);
  boost::asio::io_context io;
  uint16_t port = 0;
  {
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    port = a.local_endpoint().port();
  }
  session->start_port_forward(port, "127.0.0.1", 7);
  boost::asio::ip::tcp::socket local(io);
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms)) {
    boost::system::error_code ec;
    local.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) break;
  }
  ASSERT_TRUE(sink->wait_event("peer_info", 10s));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->trusted_device_v2_supported());
    EXPECT_EQ(seen->trusted_device_v2_token(), kCredential);
  }
  bool replaced = false;
  for (int i = 0; i < 100 && !replaced; ++i, std::this_thread::sleep_for(20ms)) {
    auto saved = read_saved_token(host.address(), issuer);
    replaced = saved && *saved == reissued;
  }
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(session->read([](const client::SessionLoginState& s) { return s.enable_trusted_devices; }));
  session->close();
}

}  // namespace
}  // namespace vantor::trusted_devices
