// test-label: server
// Trusted devices through a real login: a scripted controlling peer answers "2FA Required" with
// "Trust this device", keeps the credential it gets sealed in the host's peer profile as the
// controlling side does, and presents it at its next login; settings changes revoke it.

#include "libs/base/src/wire/login_rules.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/auth_2fa/two_factor.h"
#include "src/trusted_devices/auth_settings.h"
#include "src/trusted_devices/authority.h"
#include "src/trusted_devices/client.h"
#include "src/server/connection/switch_sides.h"
#include "src/trusted_devices/grants_store.h"
#include "src/trusted_devices/management.h"
#include "src/trusted_devices/policy.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/fake_manager.h"

#include <nlohmann/json.hpp>

#include <thread>

namespace vantor::server {
namespace {

using testing::ControlledSide;
using testing::ServerTestPeer;
namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;
namespace td = trusted_devices;
using zqh_common::Task;

constexpr const char* kPassword = "Host-Passw0rd-1";

std::string stored_2fa(char fill) {
  std::vector<uint8_t> secret(20, static_cast<uint8_t>(fill));
  return auth_2fa::totp_info_to_json({"id", ps::encrypt_stored_bytes(secret, ps::kVersion, ps::kRecordFieldLimit), 6, 0});
}

// The stored options with one changed, as the settings page hands them over.
cfg::OptionMap options_with(const std::string& key, const std::string& value) {
  cfg::OptionMap options = cfg::Config::get_options();
  options[key] = value;
  return options;
}

class TrustedDeviceLogin : public ControlledSide {
 protected:
  void SetUp() override {
    ControlledSide::SetUp();
    ASSERT_TRUE(cfg::Config::set_permanent_password(kPassword));
    cfg::Config::set_option(auth_2fa::kTotpOption, stored_2fa('k'));
  }

  // Each login is a new session of the peer, so no recent session skips the code.
  zqh_common::Result<zqh::LoginResponse> login_with(const std::string& password, const std::string& credential,
                                                    std::unique_ptr<ServerTestPeer>& peer,
                                                    std::function<void(zqh::LoginRequest&)> edit = {}) {
    auto [connected, response] = login(
        [&](zqh::LoginRequest& lr) {
          lr.set_session_id(++session_id_);
          lr.set_hwid("hw-1");
          lr.set_my_platform("Linux");
          lr.set_trusted_device_v2_supported(true);
          if (!credential.empty()) lr.set_trusted_device_v2_token(credential);
          if (edit) edit(lr);
        },
        password);
    peer = std::move(connected);
    return std::move(response);
  }

  zqh_common::Result<zqh::LoginResponse> answer_code(ServerTestPeer& peer, bool trust) {
    auto totp = auth_2fa::decode_totp_info(cfg::Config::get_option(auth_2fa::kTotpOption));
    EXPECT_TRUE(totp);
    const std::string code = totp ? totp->generate_current() : std::string();
    return run([&]() -> Task<zqh_common::Result<zqh::LoginResponse>> {
      zqh::Message m;
      m.mutable_auth_2fa()->set_code(code);
      m.mutable_auth_2fa()->set_trust_this_device(trust);
      co_await peer.send(m);
      co_return co_await peer.next_login_response();
    }());
  }

  // Logs in with the code and "Trust this device"; the credential is kept as the controlling
  // side keeps it and read back from the profile.
  std::string trust_this_device(const std::string& password = kPassword) {
    std::unique_ptr<ServerTestPeer> peer;
    auto asked = login_with(password, "", peer);
    EXPECT_TRUE(asked);
    if (!asked) return {};
    EXPECT_EQ(asked->error(), ::base::login::k2faRequired);
    EXPECT_TRUE(asked->trusted_device_v2_supported()) << "the peer must learn that it may ask to be trusted";
    auto admitted = answer_code(*peer, true);
    EXPECT_TRUE(admitted && admitted->has_peer_info());
    if (!admitted || !admitted->has_peer_info()) return {};
    EXPECT_TRUE(admitted->trusted_device_v2_supported());
    EXPECT_EQ(admitted->trusted_device_v2_token().size(), td::kCredentialSize);
    auto issuer = td::issuer_for(host_name(), false, std::nullopt);
    EXPECT_TRUE(issuer && *issuer);
    if (!issuer || !*issuer) return {};
    EXPECT_TRUE(td::store_issued_token(**issuer, admitted->trusted_device_v2_token(), host_name(), admitted->peer_info()));
    auto stored = cfg::PeerProfile::get_trusted_device_v2(host_name());
    EXPECT_TRUE(stored.ok());
    EXPECT_TRUE(stored.value && !stored.value->empty());
    if (stored.value) {
      EXPECT_EQ(stored.value->find(admitted->trusted_device_v2_token()), std::string::npos) << "stored in the clear";
    }
    auto saved = td::read_saved_token(host_name(), **issuer);
    EXPECT_TRUE(saved && *saved);
    return saved && *saved ? **saved : std::string();
  }

  std::string host_name() const { return "127.0.0.1:" + std::to_string(endpoint.port()); }

  uint64_t session_id_ = 1000;
};

TEST_F(TrustedDeviceLogin, ATrustedDeviceSkipsTheCodeWithItsCredentialOnly) {
  const std::string credential = trust_this_device();
  ASSERT_EQ(credential.size(), td::kCredentialSize);

  std::unique_ptr<ServerTestPeer> peer;
  auto skipped = login_with(kPassword, credential, peer);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->has_peer_info()) << skipped->error();
  EXPECT_TRUE(skipped->trusted_device_v2_token().empty()) << "no new credential was asked for";

  // Without it, or with another one, the same peer is asked for the code.
  std::string forged = credential;
  forged[0] ^= 1;
  for (const std::string& presented : {std::string(), forged, credential.substr(0, 31)}) {
    auto asked = login_with(kPassword, presented, peer);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->error(), ::base::login::k2faRequired) << presented.size();
  }
}

// A peer that does not ask to be trusted gets no credential; a peer that does not take
// credentials is not offered the choice.
TEST_F(TrustedDeviceLogin, NoCredentialUnlessThePeerAsksForOne) {
  std::unique_ptr<ServerTestPeer> peer;
  auto asked = login_with(kPassword, "", peer);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->trusted_device_v2_supported());
  auto admitted = answer_code(*peer, false);
  ASSERT_TRUE(admitted && admitted->has_peer_info());
  EXPECT_TRUE(admitted->trusted_device_v2_token().empty());

  auto [plain, response] = login([&](zqh::LoginRequest& lr) { lr.set_session_id(++session_id_); }, kPassword);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error(), ::base::login::k2faRequired);
  EXPECT_FALSE(response->trusted_device_v2_supported());
  auto code_only = answer_code(*plain, true);
  ASSERT_TRUE(code_only && code_only->has_peer_info());
  EXPECT_TRUE(code_only->trusted_device_v2_token().empty());
}

// A device trusted before credentials existed sends its hardware identifier and no credential:
// the legacy grant of that identifier lets it in without the code. Another identifier is asked
// for the code, and a peer that takes no credentials is given none, whatever it answers.
TEST_F(TrustedDeviceLogin, ALegacyDeviceIsKnownByItsHardwareIdentifier) {
  nlohmann::json legacy = nlohmann::json::array(
      {{{"hwid", {'h', 'w', '-', '1'}}, {"time", td::now_millis() - td::kDayMillis}, {"id", "123456789"},
        {"name", "tester"}, {"platform", "Linux"}}});
  cfg::Config2 rec;
  rec.trusted_devices = ps::encrypt_stored_str(legacy.dump(), ps::kVersion, 4096);
  ASSERT_TRUE(cfg::Config2::store_trust_credentials(rec).ok());
  auto without_credentials = [](const std::string& hwid) {
    return [hwid](zqh::LoginRequest& lr) {
      lr.set_trusted_device_v2_supported(false);
      lr.set_hwid(hwid);
    };
  };

  std::unique_ptr<ServerTestPeer> peer;
  auto known = login_with(kPassword, "", peer, without_credentials("hw-1"));
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->has_peer_info()) << known->error();
  EXPECT_TRUE(known->trusted_device_v2_token().empty());

  auto other = login_with(kPassword, "", peer, without_credentials("hw-2"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->error(), ::base::login::k2faRequired);
  EXPECT_FALSE(other->trusted_device_v2_supported());
  auto admitted = answer_code(*peer, true);
  ASSERT_TRUE(admitted && admitted->has_peer_info());
  EXPECT_TRUE(admitted->trusted_device_v2_token().empty()) << "a credential for a peer that cannot keep it";
}

// Whatever the device was trusted under changes: its credential no longer skips the code, and a
// session it let in ends with the reason.
TEST_F(TrustedDeviceLogin, ChangedSettingsRevokeTheCredential) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string password_after;
    const char* running_session_reason;  // none: the change bypassed the grant handling
  };
  const std::vector<Case> cases = {
      {"password changed with the grant handling",
       [] { ASSERT_TRUE(td::set_permanent_password_with_trusted_devices("Host-Passw0rd-2")); }, "Host-Passw0rd-2",
       td::kSettingsChangedText.data()},
      {"password written without it (grants out of step)",
       [] { ASSERT_TRUE(cfg::Config::set_permanent_password("Host-Passw0rd-3")); }, "Host-Passw0rd-3", nullptr},
      {"second-factor secret changed",
       [] { ASSERT_TRUE(td::apply_options_checked(options_with(auth_2fa::kTotpOption, stored_2fa('m')))); }, kPassword,
       td::kSettingsChangedText.data()},
      {"trusted devices switched off",
       [] { ASSERT_TRUE(td::apply_options_checked(options_with(td::kEnableOption, "N"))); }, kPassword,
       td::kNeeds2faText.data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cfg::Config::set_permanent_password(kPassword));
    cfg::Config::set_option(td::kEnableOption, "");
    cfg::Config::set_option(auth_2fa::kTotpOption, stored_2fa('k'));
    td::reconcile_trusted_devices();
    const std::string credential = trust_this_device();
    ASSERT_EQ(credential.size(), td::kCredentialSize);
    std::unique_ptr<ServerTestPeer> running;
    auto admitted = login_with(kPassword, credential, running);
    ASSERT_TRUE(admitted && admitted->has_peer_info());

    c.change();
    if (c.running_session_reason) {
      EXPECT_TRUE(run(running->wait_closed()));
      std::vector<std::string> reasons;
      for (const auto& m : running->seen)
        if (m.has_misc() && m.misc().has_close_reason()) reasons.push_back(m.misc().close_reason());
      EXPECT_EQ(reasons, std::vector<std::string>{c.running_session_reason});
    }
    std::unique_ptr<ServerTestPeer> peer;
    auto asked = login_with(c.password_after, credential, peer);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->error(), ::base::login::k2faRequired);
    EXPECT_FALSE(asked->has_peer_info());
  }
}

// The local user takes the trust back, for every device or for this one: a session it let in
// ends with the reason, and the credential no longer skips the code.
TEST_F(TrustedDeviceLogin, ASessionOnTrustEndsWhenTheUserRevokesIt) {
  auto listed_record_ids = [] {
    auto listed = td::handle_trusted_device_request({td::ManagementKind::List, {}});
    EXPECT_TRUE(listed);
    std::vector<td::Bytes32> ids;
    if (!listed) return ids;
    const auto devices = nlohmann::json::parse(*listed);
    for (const auto& device : devices["devices"]) ids.push_back(device["record_id"].get<td::Bytes32>());
    EXPECT_EQ(ids.size(), 1u);
    return ids;
  };
  struct Case {
    const char* name;
    std::function<td::ManagementRequest()> request;
    std::string_view running_session_reason;
  };
  const std::vector<Case> cases = {
      {"every device revoked", [] { return td::ManagementRequest{td::ManagementKind::Clear, {}}; }, td::kRevokedText},
      {"this device removed",
       [&] { return td::ManagementRequest{td::ManagementKind::Remove, listed_record_ids()}; },
       td::kCredentialRevokedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string credential = trust_this_device();
    ASSERT_EQ(credential.size(), td::kCredentialSize);
    std::unique_ptr<ServerTestPeer> running;
    auto admitted = login_with(kPassword, credential, running);
    ASSERT_TRUE(admitted && admitted->has_peer_info());

    ASSERT_TRUE(td::handle_trusted_device_request(c.request()));
    EXPECT_TRUE(run(running->wait_closed()));
    std::vector<std::string> reasons;
    for (const auto& m : running->seen)
      if (m.has_misc() && m.misc().has_close_reason()) reasons.push_back(m.misc().close_reason());
    EXPECT_EQ(reasons, std::vector<std::string>{std::string(c.running_session_reason)});
    std::unique_ptr<ServerTestPeer> peer;
    auto asked = login_with(kPassword, credential, peer);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->error(), ::base::login::k2faRequired);
  }
}

// A session let in on a grant ends when the grant expires, as one revoked does.
TEST_F(TrustedDeviceLogin, ASessionOnTrustEndsWhenItsGrantExpires) {
  const std::string credential = trust_this_device();
  ASSERT_EQ(credential.size(), td::kCredentialSize);
  {
    // The grant has nearly run its lifetime.
    auto guard = td::lock_grants_storage();
    ASSERT_TRUE(guard);
    auto grants = td::load_grants();
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->records.size(), 1u);
    grants->records[0].info.expires_at = td::now_millis() + 3000;
    ASSERT_TRUE(td::save_grants(*grants));
  }
  std::unique_ptr<ServerTestPeer> running;
  auto admitted = login_with(kPassword, credential, running);
  ASSERT_TRUE(admitted && admitted->has_peer_info()) << (admitted ? admitted->error() : admitted.error().message);

  EXPECT_TRUE(run(running->wait_closed()));
  std::vector<std::string> reasons;
  for (const auto& m : running->seen)
    if (m.has_misc() && m.misc().has_close_reason()) reasons.push_back(m.misc().close_reason());
  EXPECT_EQ(reasons, std::vector<std::string>{std::string(td::kCredentialRevokedText)});
}

// A port forward let in on trust ends too, forwarded socket included.
TEST_F(TrustedDeviceLogin, AForwardOnTrustEndsWhenItsTrustLapses) {
  const std::string credential = trust_this_device();
  boost::asio::ip::tcp::acceptor target(io, {boost::asio::ip::address_v4::loopback(), 0});
  std::unique_ptr<ServerTestPeer> running;
  auto admitted = login_with(kPassword, credential, running, [&](zqh::LoginRequest& lr) {
    lr.mutable_port_forward()->set_host("127.0.0.1");
    lr.mutable_port_forward()->set_port(target.local_endpoint().port());
  });
  ASSERT_TRUE(admitted && admitted->has_peer_info()) << (admitted ? admitted->error() : admitted.error().message);
  boost::asio::ip::tcp::socket forwarded(io);
  target.accept(forwarded);

  ASSERT_TRUE(td::set_permanent_password_with_trusted_devices("Host-Passw0rd-2"));
  EXPECT_TRUE(run(running->wait_closed()));
  boost::system::error_code ec;
  char byte = 0;
  forwarded.read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
}

// A change that leaves the trust in place (a longer lifetime, a new salt the store keeps because
// the password is hashed) keeps the session, and the credential still skips the code.
TEST_F(TrustedDeviceLogin, ASessionOnTrustOutlivesChangesThatKeepIt) {
  const std::string credential = trust_this_device();
  std::unique_ptr<ServerTestPeer> running;
  auto admitted = login_with(kPassword, credential, running);
  ASSERT_TRUE(admitted && admitted->has_peer_info());
  ASSERT_TRUE(td::apply_options_checked(options_with("trusted-device-expiration-days", "7")));
  ASSERT_TRUE(td::set_salt_with_trusted_devices("new-salt-1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a tick of the session passes
  EXPECT_TRUE(send_and_sync(*running, std::vector<zqh::Message>{}));
  std::unique_ptr<ServerTestPeer> peer;
  auto again = login_with(kPassword, credential, peer);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_peer_info()) << again->error();
}

// With a local user to ask, whose window the test plays.
class TrustedDeviceLoginWithManager : public TrustedDeviceLogin {
 protected:
  void SetUp() override {
    TrustedDeviceLogin::SetUp();
    connection_hooks().open_cm_link = [this](ConnId id, FromCmSender sender) { return manager.open(id, std::move(sender)); };
    connection_hooks().has_graphical_session = [] { return true; };
  }
  void TearDown() override {
    TrustedDeviceLogin::TearDown();
    connection_hooks().open_cm_link = nullptr;
    connection_hooks().has_graphical_session = [] { return false; };
  }
  testing::FakeManager manager;
};

// A peer asked for its code is let in another way: the trusted-device step of its password
// login no longer applies, so grants revoked meanwhile do not turn it away.
TEST_F(TrustedDeviceLoginWithManager, OtherWaysInDropThePasswordLoginsTrustedDeviceStep) {
  struct Case {
    const char* name;
    std::function<void(ServerTestPeer&)> let_in;
  };
  const std::vector<Case> cases = {
      {"the local user's approval", [&](ServerTestPeer&) { manager.send_all(CmAuthorize{}); }},
      {"a switch of sides",
       [&](ServerTestPeer& peer) {
         const auto token = new_switch_token();
         zqh::Message m;
         auto* response = m.mutable_switch_sides_response();
         *response->mutable_lr() = peer.login_request("");
         record_outgoing_switch_token(response->lr().my_id(), token);
         response->set_uuid(token_text(token));
         ASSERT_TRUE(run(peer.send(m)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ServerTestPeer> peer;
    auto asked = login_with(kPassword, "", peer);
    ASSERT_TRUE(asked) << asked.error().message;
    ASSERT_EQ(asked->error(), ::base::login::k2faRequired);
    ASSERT_TRUE(td::handle_trusted_device_request({td::ManagementKind::Clear, {}}));
    c.let_in(*peer);
    auto admitted = run(peer->next_login_response());
    ASSERT_TRUE(admitted) << admitted.error().message;
    EXPECT_TRUE(admitted->has_peer_info()) << admitted->error();
    EXPECT_TRUE(admitted->trusted_device_v2_token().empty());
  }
}

}  // namespace
}  // namespace vantor::server
