#include "src/server/connection/terminal_link.h"

#include "src/server/connection/log.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace vantor::server {

namespace {

namespace ts = terminal_service;

// A connection's hold on a service of the process: its worker, and the id and owner that every
// action names.
class ServiceLink : public TerminalService {
 public:
  ServiceLink(std::shared_ptr<GenericService> worker, std::string service_id, TerminalOwner owner)
      : worker_(std::move(worker)), service_id_(std::move(service_id)), owner_(std::move(owner)) {}

  zqh_common::Result<std::optional<zqh::TerminalResponse>> handle_action(const zqh::TerminalAction& action) override {
    return ts::open_terminal(service_id_, owner_, action);
  }
  void subscribe(const ConnHandle& handle) override { worker_->on_subscribe(handle); }
  void join() override { worker_->join(); }

 private:
  std::shared_ptr<GenericService> worker_;
  std::string service_id_;
  TerminalOwner owner_;
};

TerminalServices process_terminal_services() {
  TerminalServices services;
  services.get_mode_flag = ts::get_mode_flag;
  services.create_service = [](const std::string& service_id, bool persistent, bool user_mode,
                               const TerminalOwner& owner) -> zqh_common::Result<std::shared_ptr<TerminalService>> {
    auto worker = ts::create_service(service_id, persistent, user_mode, owner);
    return std::shared_ptr<TerminalService>(std::make_shared<ServiceLink>(std::move(worker), service_id, owner));
  };
  services.set_persistent = ts::set_persistent;
  return services;
}

}  // namespace

TerminalServices& terminal_services() {
  static TerminalServices services = process_terminal_services();
  return services;
}

namespace {

int32_t terminal_id_of(const zqh::TerminalAction& action) {
  switch (action.union_case()) {
    case zqh::TerminalAction::kOpen: return action.open().terminal_id();
    case zqh::TerminalAction::kData: return action.data().terminal_id();
    case zqh::TerminalAction::kResize: return action.resize().terminal_id();
    case zqh::TerminalAction::kClose: return action.close().terminal_id();
    default: return 0;
  }
}

}  // namespace

zqh::Message terminal_refusal(const zqh::TerminalAction& action, const std::string& text) {
  zqh::Message msg;
  auto* error = msg.mutable_terminal_response()->mutable_error();
  error->set_terminal_id(terminal_id_of(action));
  error->set_message(text);
  return msg;
}

void TerminalSession::request(const zqh::LoginRequest& login) {
  const std::string& id = login.terminal().service_id();
  const bool plain = id.size() <= 128 && (id.empty() || id.front() != '-') &&
                     std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
  if (!plain) conn_log()->warn("Ignoring a terminal service id that is not a plain name");
  service_id = plain ? id : std::string();
  owner = TerminalOwner{login.my_id(), login.has_os_login() && !login.os_login().username().empty()};
}

zqh_common::Result<void> TerminalSession::ensure_service() {
  if (service) return {};
  if (service_id.empty()) service_id = "ts_" + boost::uuids::to_string(boost::uuids::random_generator()());
  try {
    auto created = terminal_services().create_service(service_id, persistent, false, owner);
    if (!created) return created.error();
    service = std::move(*created);
  } catch (const std::system_error& e) {
    // No thread for the service's worker: the next action tries again.
    return zqh_common::Error::other(e.what());
  }
  if (subscriber) service->subscribe(*subscriber);
  return {};
}

void TerminalSession::open(const ConnHandle& handle) {
  if (!user_token_set) {
    conn_log()->error("{}", kTerminalUserTokenNotSet);
    return;
  }
  subscriber = handle;
  if (service) {
    service->subscribe(handle);
    return;
  }
  if (auto opened = ensure_service(); !opened) {
    conn_log()->error("Failed to open terminal service {}: {}", service_id, opened.error().message);
  }
}

zqh_common::Result<std::optional<zqh::Message>> TerminalSession::handle_action(const zqh::TerminalAction& action) {
  if (!user_token_set) return zqh_common::Error::other(kTerminalUserTokenNotSet);
  auto opened = ensure_service();
  auto answer = opened ? service->handle_action(action)
                       : zqh_common::Result<std::optional<zqh::TerminalResponse>>(opened.error());
  std::optional<zqh::Message> msg;
  if (!answer) {
    msg.emplace();
    auto* error = msg->mutable_terminal_response()->mutable_error();
    error->set_terminal_id(terminal_id_of(action));
    error->set_message("Failed to handle action: " + answer.error().message);
  } else if (*answer) {
    msg.emplace();
    *msg->mutable_terminal_response() = std::move(**answer);
  }
  return msg;
}

void TerminalSession::set_persistent(bool on) {
  persistent = on;
  if (!service_id.empty()) (void)terminal_services().set_persistent(service_id, owner, on);
}

void TerminalSession::release() {
  subscriber.reset();
  if (!service) return;
  service->join();
  service.reset();
}

}  // namespace vantor::server
