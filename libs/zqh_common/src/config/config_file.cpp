// File form of Config and Config2: lenient per field, pretty TOML on writing.

#include "libs/zqh_common/src/config/config.h"

namespace zqh_common::config {
namespace {

// Lenient key pair: exactly two arrays of bytes, else both empty.
KeyPair read_key_pair(const toml::node* node) {
  if (!node || !node->is_array() || node->as_array()->size() != 2) return {};
  auto sk = byte_array(node->as_array()->get(0));
  auto pk = byte_array(node->as_array()->get(1));
  if (!sk || !pk) return {};
  return {std::move(*sk), std::move(*pk)};
}

// Proxy record: a table or an array of at most three texts; nothing with an error otherwise.
std::optional<Socks5Server> read_socks(const toml::node& node, std::string& error) {
  if (auto* t = node.as_table()) {
    return Socks5Server{lenient_text(t->get("proxy")), lenient_text(t->get("username")),
                        lenient_text(t->get("password"))};
  }
  if (auto* a = node.as_array()) {
    if (a->size() > 3) {
      error = "invalid length " + std::to_string(a->size()) +
              ", expected struct Socks5Server with 3 elements for key `socks`";
      return std::nullopt;
    }
    return Socks5Server{lenient_text(a->get(0)), lenient_text(a->get(1)), lenient_text(a->get(2))};
  }
  if (node.is_date() || node.is_time() || node.is_date_time()) return Socks5Server{};
  error = "invalid type, expected struct Socks5Server for key `socks`";
  return std::nullopt;
}

std::string format_key_pair(const KeyPair& kp) {
  auto bytes = [](const Bytes& b) {
    std::vector<std::string> els;
    for (auto v : b) els.push_back(std::to_string(v));
    return TomlWriter::format_array(els, 4);
  };
  return TomlWriter::format_array({bytes(kp.secret_key), bytes(kp.public_key)});
}

}  // namespace

std::optional<Config> Config::read_toml(std::string_view text, std::string& error) {
  auto doc = parse_toml(text, error);
  if (!doc) return std::nullopt;
  Config c;
  c.id = lenient_text(doc->get("id"));
  c.enc_id = lenient_text(doc->get("enc_id"));
  c.password = lenient_text(doc->get("password"));
  c.salt = lenient_text(doc->get("salt"));
  c.key_pair = read_key_pair(doc->get("key_pair"));
  c.key_confirmed = lenient_bool(doc->get("key_confirmed"));
  c.keys_confirmed = lenient_bool_map(doc->get("keys_confirmed"));
  return c;
}

std::string Config::write_toml(const Config& c) {
  TomlWriter w;
  if (!c.id.empty()) w.text("id", c.id);
  w.text("enc_id", c.enc_id);
  w.text("password", c.password);
  w.text("salt", c.salt);
  w.raw("key_pair", format_key_pair(c.key_pair));
  w.boolean("key_confirmed", c.key_confirmed);
  w.section("keys_confirmed");
  for (const auto& [host, ok] : c.keys_confirmed) w.boolean(host, ok);
  return w.str();
}

std::optional<Config2> Config2::read_toml(std::string_view text, std::string& error) {
  auto doc = parse_toml(text, error);
  if (!doc) return std::nullopt;
  Config2 c;
  c.rendezvous_server = lenient_text(doc->get("rendezvous_server"));
  c.nat_type = lenient_i32(doc->get("nat_type"));
  c.serial = lenient_i32(doc->get("serial"));
  c.unlock_pin = lenient_text(doc->get("unlock_pin"));
  c.trusted_devices = lenient_text(doc->get("trusted_devices"));
  if (auto* v = doc->get("trusted_devices_v2")) c.trusted_devices_v2 = TomlValue(*v);
  if (auto* s = doc->get("socks")) {
    c.socks = read_socks(*s, error);
    if (!c.socks) return std::nullopt;
  }
  c.options = lenient_text_map(doc->get("options"));
  return c;
}

std::string Config2::write_toml(const Config2& c) {
  TomlWriter w;
  w.text("rendezvous_server", c.rendezvous_server);
  w.integer("nat_type", c.nat_type);
  w.integer("serial", c.serial);
  w.text("unlock_pin", c.unlock_pin);
  if (!c.trusted_devices.empty()) w.text("trusted_devices", c.trusted_devices);
  if (c.trusted_devices_v2) w.value("trusted_devices_v2", c.trusted_devices_v2->node());
  if (c.socks) {
    w.section("socks");
    w.text("proxy", c.socks->proxy);
    w.text("username", c.socks->username);
    w.text("password", c.socks->password);
  }
  w.section("options");
  w.text_map(c.options);
  return w.str();
}

}  // namespace zqh_common::config
