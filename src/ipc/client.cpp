#include "src/ipc/client.h"

#include "libs/zqh_common/src/call_site.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/ipc_services.h"
#include "src/common/network_tests.h"
#include "src/common/process.h"
#include "src/ipc/device_trust.h"


namespace vantor::ipc {
namespace {

namespace cfg = zqh_common::config;
using cfg::Config;
using zqh_common::Error;

template <class V>
Data make(V value) {
  Data d;
  d.value = std::move(value);
  return d;
}

void log_dropped(const Error& e, zqh_common::CallSite at = zqh_common::CallSite::here()) {
  zqh_common::log::target("vantor::ipc")->debug("{}, vantor::ipc:{}:{}:{}", e.message, at.file, at.line, at.column);
}

// Messages and names are passed as named values: temporaries inside a co_await expression are
// not safe with every compiler we build with.
const std::string kMainChannel;
const std::string kUrlChannel = "_url";

// Connects to `postfix` and sends `data`; the connection for the answer.
Task<Result<IpcConnectionPtr>> send_one(const std::string& postfix, const Data& data, uint64_t timeout_ms) {
  auto conn = co_await connect(timeout_ms, postfix);
  if (!conn) co_return conn.error();
  auto sent = co_await (*conn)->send(data);
  if (!sent) co_return sent.error();
  co_return std::move(*conn);
}

// A request and its one answer: nothing when the answer was not a message.
Task<Result<std::optional<Data>>> ask(const Data& request, uint64_t timeout_ms = kClientTimeoutMs) {
  auto conn = co_await send_one(kMainChannel, request, timeout_ms);
  if (!conn) co_return conn.error();
  co_return co_await (*conn)->next_timeout(timeout_ms);
}

Task<Result<void>> tell(const std::string& postfix, const Data& data) {
  auto conn = co_await send_one(postfix, data, kClientTimeoutMs);
  if (!conn) co_return conn.error();
  co_return Result<void>{};
}

StringMap local_options() {
  auto options = Config::get_options();
  return StringMap(options.begin(), options.end());
}

// Retests the network when storing changed whether UDP can be used.
struct RetestOnReturn {
  bool before = common::is_udp_usable();
  ~RetestOnReturn() { common::retest_network_on_udp_change(before); }
};

class Services final : public common::IpcServices {
 public:
  Task<std::map<std::string, std::string>> get_options_async() override { co_return co_await ipc::get_options_async(); }
  Task<Result<void>> send_url_scheme(std::string url) override { co_return co_await send_url_scheme_async(std::move(url)); }
  Task<bool> confirm_switch_sides_uuid(std::string peer_id, std::string uuid, bool accept) override {
    SwitchSidesUuidMode mode;
    if (accept) mode.value = SwitchSidesUuidMode::Consume{};
    else mode.value = SwitchSidesUuidMode::Check{};
    const Data request = make(Data::SwitchSidesUuid{{peer_id, uuid, mode, std::nullopt}});
    auto answer = co_await ask(request);
    if (!answer || !*answer) co_return false;
    auto* back = std::get_if<Data::SwitchSidesUuid>(&(*answer)->value);
    if (!back) co_return false;
    co_return std::get<0>(back->value) == peer_id && std::get<1>(back->value) == uuid &&
        std::get<3>(back->value).value_or(false);
  }
  Task<std::optional<std::string>> get_config_async(std::string name, uint64_t timeout_ms) override {
    auto value = co_await ipc::get_config_async(std::move(name), timeout_ms);
    if (!value) co_return std::nullopt;
    co_return *value;
  }
  Task<std::optional<int32_t>> get_nat_type_async(uint64_t timeout_ms) override {
    const Data request = make(Data::NatType{std::nullopt});
    auto answer = co_await ask(request, timeout_ms);
    if (!answer || !*answer) co_return std::nullopt;
    auto* nat = std::get_if<Data::NatType>(&(*answer)->value);
    if (!nat) co_return std::nullopt;
    co_return nat->value;
  }
  Task<Result<void>> test_rendezvous_server() override { co_return co_await test_rendezvous_server_async(); }
  // The "--server" process keeps these settings itself: nothing to copy there.
  Task<void> get_socks_ws() override {
    if (common::is_server_process()) co_return;
    (void)co_await get_socks_ws_async();
  }
};

}  // namespace

Task<Result<std::optional<std::string>>> get_config_async(std::string name, uint64_t timeout_ms) {
  const Data request = make(Data::Config{{name, std::nullopt}});
  auto answer = co_await ask(request, timeout_ms);
  if (!answer) co_return answer.error();
  if (!*answer) co_return std::optional<std::string>();
  auto* c = std::get_if<Data::Config>(&(*answer)->value);
  if (!c || std::get<0>(c->value) != name) co_return std::optional<std::string>();
  co_return std::get<1>(c->value);
}

Result<std::optional<std::string>> get_config(const std::string& name) {
  return run_blocking(get_config_async(name, kClientTimeoutMs));
}

Task<Result<void>> set_config_async(std::string name, std::string value) {
  auto conn = co_await connect(kClientTimeoutMs, kMainChannel);
  if (!conn) co_return conn.error();
  co_return co_await (*conn)->send_config(std::move(name), std::move(value));
}

Result<void> set_config(const std::string& name, const std::string& value) {
  return run_blocking(set_config_async(name, value));
}

std::string get_id() {
  auto remote = get_config("id");
  if (remote && *remote && !(*remote)->empty()) {
    const std::string id = **remote;
    if (auto salt = get_config("salt"); salt && *salt) Config::set_salt(**salt);
    if (Config::get_id() != id) {
      Config::set_key_confirmed(false);
      Config::set_id(id);
    }
    return id;
  }
  return Config::get_id();
}

Task<StringMap> get_options_async() {
  const Data request = make(Data::Options{std::nullopt});
  auto answer = co_await ask(request);
  if (answer && *answer) {
    if (auto* o = std::get_if<Data::Options>(&(*answer)->value); o && o->value) {
      Config::set_options(cfg::OptionMap(o->value->begin(), o->value->end()));
      co_return *o->value;
    }
  }
  co_return local_options();
}

StringMap get_options() { return run_blocking(get_options_async()); }

Task<Result<void>> set_options_async(StringMap options) {
  RetestOnReturn retest;
  const bool strict = device_trust().policy_changed(options);
  auto store = [&] { Config::set_options(cfg::OptionMap(options.begin(), options.end())); };
  auto conn = co_await connect(kClientTimeoutMs, kMainChannel);
  if (!conn) {
    if (strict) co_return Error::other("The host is unavailable; authentication settings were not changed");
    store();
    co_return Result<void>{};
  }
  const Data request = make(Data::Options{options});
  if (auto sent = co_await (*conn)->send(request); !sent) co_return sent.error();
  auto answer = co_await (*conn)->next_timeout(kClientTimeoutMs);
  if (!answer) {
    if (strict) co_return answer.error();
    store();
    co_return Result<void>{};
  }
  if (*answer) {
    if (auto* refused = std::get_if<Data::SecurityConfigError>(&(*answer)->value))
      co_return Error::other(refused->value);
    if (auto* o = std::get_if<Data::Options>(&(*answer)->value); o && !o->value) {
      store();
      co_return Result<void>{};
    }
  }
  if (strict) co_return Error::other("The host did not confirm the configuration update");
  store();
  co_return Result<void>{};
}

Result<void> set_options(const StringMap& options) { return run_blocking(set_options_async(options)); }

Result<void> set_option(const std::string& key, const std::string& value) {
  StringMap options = get_options();
  if (value.empty()) options.erase(key);
  else options[key] = value;
  auto r = set_options(options);
  if (!r) log_dropped(r.error());
  return r;
}

Task<std::optional<Socks5Server>> get_socks_async() {
  const Data request = make(Data::Socks{std::nullopt});
  auto answer = co_await ask(request);
  if (answer && *answer) {
    if (auto* s = std::get_if<Data::Socks>(&(*answer)->value)) {
      Config::set_socks(s->value);
      co_return s->value;
    }
  }
  co_return Config::get_socks();
}

std::optional<Socks5Server> get_socks() { return run_blocking(get_socks_async()); }

Task<Result<void>> set_socks_async(Socks5Server socks) {
  RetestOnReturn retest;
  if (socks.proxy.empty()) Config::set_socks(std::nullopt);
  else Config::set_socks(socks);
  const Data message = make(Data::Socks{socks});
  co_return co_await tell(kMainChannel, message);
}

Result<void> set_socks(const Socks5Server& socks) { return run_blocking(set_socks_async(socks)); }

Task<SocksWsPair> get_socks_ws_async() {
  const Data request = make(Data::SocksWs{std::nullopt});
  auto answer = co_await ask(request);
  if (answer && *answer) {
    if (auto* s = std::get_if<Data::SocksWs>(&(*answer)->value); s && s->value) {
      Config::set_socks(std::get<0>(*s->value));
      Config::set_option("allow-websocket", std::get<1>(*s->value));
      co_return *s->value;
    }
  }
  co_return SocksWsPair{Config::get_socks(), Config::get_option("allow-websocket")};
}

SocksWsPair get_socks_ws() { return run_blocking(get_socks_ws_async()); }

Task<Result<void>> test_rendezvous_server_async() {
  const Data message = make(Data::TestRendezvousServer{});
  co_return co_await tell(kMainChannel, message);
}
Result<void> test_rendezvous_server() { return run_blocking(test_rendezvous_server_async()); }
Task<Result<void>> notify_deployed_async() {
  const Data message = make(Data::Deployed{});
  co_return co_await tell(kMainChannel, message);
}
Result<void> notify_deployed() { return run_blocking(notify_deployed_async()); }
Task<Result<void>> send_url_scheme_async(std::string url) {
  const Data message = make(Data::UrlLink{std::move(url)});
  co_return co_await tell(kUrlChannel, message);
}
Result<void> send_url_scheme(const std::string& url) { return run_blocking(send_url_scheme_async(url)); }
Task<Result<void>> set_controlling_session_count_async(uint64_t count) {
  const Data message = make(Data::ControllingSessionCount{count});
  co_return co_await tell(kMainChannel, message);
}
Result<void> set_controlling_session_count(uint64_t count) {
  return run_blocking(set_controlling_session_count_async(count));
}

void install_ipc_services() {
  static Services services;
  common::set_ipc_services(&services);
}

}  // namespace vantor::ipc
