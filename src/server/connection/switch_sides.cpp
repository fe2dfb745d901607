#include "src/server/connection/switch_sides.h"

#include "libs/zqh_common/src/async/clock.h"
#include "src/server/connection/log.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <unordered_map>

extern char** environ;

namespace vantor::server {

namespace {

// In constant time: the token is the peer's proof that the switch was asked for.
bool same_token(const SwitchToken& a, const SwitchToken& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

struct Incoming {
  std::chrono::steady_clock::time_point at;
  SwitchToken token;
  bool used = false;
};
struct Outgoing {
  std::chrono::steady_clock::time_point at;
  SwitchToken token;
};

struct Tables {
  std::mutex incoming_mutex;
  std::unordered_map<std::string, Incoming> incoming;
  std::mutex outgoing_mutex;
  std::unordered_map<std::string, Outgoing> outgoing;
};

Tables& tables() {
  static Tables t;
  return t;
}

template <class Map>
void purge(Map& map) {
  auto now = zqh_common::clock().now();
  std::erase_if(map, [&](auto& kv) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - kv.second.at) >= kSwitchTokenLifetime;
  });
}

}  // namespace

SwitchToken new_switch_token() {
  SwitchToken token;
  randombytes_buf(token.data(), token.size());
  token[6] = (token[6] & 0x0F) | 0x40;  // version 4
  token[8] = (token[8] & 0x3F) | 0x80;  // variant 1
  return token;
}

std::string token_text(const SwitchToken& token) {
  boost::uuids::uuid u;
  std::memcpy(u.data, token.data(), 16);
  return boost::uuids::to_string(u);
}

std::optional<SwitchToken> parse_token(std::string_view text_or_bytes) {
  SwitchToken token;
  if (text_or_bytes.size() == 16) {
    std::memcpy(token.data(), text_or_bytes.data(), 16);
    return token;
  }
  try {
    auto u = boost::uuids::string_generator()(std::string(text_or_bytes));
    std::memcpy(token.data(), u.data, 16);
    return token;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void record_outgoing_switch_token(const std::string& peer_id, const SwitchToken& token) {
  auto& t = tables();
  std::lock_guard lock(t.outgoing_mutex);
  purge(t.outgoing);
  t.outgoing[peer_id] = {zqh_common::clock().now(), token};
}

bool take_outgoing_switch_token(const std::string& peer_id, const SwitchToken& token) {
  auto& t = tables();
  std::lock_guard lock(t.outgoing_mutex);
  purge(t.outgoing);
  auto it = t.outgoing.find(peer_id);
  if (it == t.outgoing.end() || !same_token(it->second.token, token)) return false;
  t.outgoing.erase(it);
  return true;
}

bool record_incoming_switch_token(const std::string& peer_id, const SwitchToken& token) {
  auto& t = tables();
  std::lock_guard lock(t.incoming_mutex);
  purge(t.incoming);
  auto it = t.incoming.find(peer_id);
  if (it != t.incoming.end() && same_token(it->second.token, token)) return false;
  t.incoming[peer_id] = {zqh_common::clock().now(), token, false};
  return true;
}

bool check_incoming_switch_token(const std::string& peer_id, const SwitchToken& token) {
  auto& t = tables();
  std::lock_guard lock(t.incoming_mutex);
  purge(t.incoming);
  auto it = t.incoming.find(peer_id);
  return it != t.incoming.end() && same_token(it->second.token, token) && !it->second.used;
}

bool consume_incoming_switch_token(const std::string& peer_id, const SwitchToken& token) {
  auto& t = tables();
  std::lock_guard lock(t.incoming_mutex);
  purge(t.incoming);
  auto it = t.incoming.find(peer_id);
  if (it == t.incoming.end() || !same_token(it->second.token, token) || it->second.used) return false;
  it->second.used = true;
  return true;
}

bool is_valid_switch_peer_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '@' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool launch_switch_sides(const std::string& program, const std::string& peer_id, const SwitchToken& token) {
  if (!is_valid_switch_peer_id(peer_id)) {
    conn_log()->warn("Refused to switch sides to an invalid peer ID");
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  // The peer's connection (and every other descriptor of ours) stays out of the new process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // "--switch_uuid -" reads the token from standard input.
  std::vector<std::string> args{program, "--connect", peer_id, "--switch_uuid", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  bool ok = rc == 0;
  if (ok) {
    auto text = token_text(token) + "\n";
    ok = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  } else {
    conn_log()->error("Failed to switch sides: {}", std::strerror(rc));
  }
  close(fds[1]);
  if (rc == 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return ok;
}

void clear_switch_tokens_for_tests() {
  auto& t = tables();
  { std::lock_guard l(t.incoming_mutex); t.incoming.clear(); }
  { std::lock_guard l(t.outgoing_mutex); t.outgoing.clear(); }
}

}  // namespace vantor::server
