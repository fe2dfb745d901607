#include "src/server/server.h"

#include <random>

#include "src/server/display_service/display_service.h"
#include "src/server/fixed_services.h"

namespace vantor::server {

void Server::add_service(std::shared_ptr<Service> service) {
  std::string name = service->name();
  services.insert_or_assign(std::move(name), std::move(service));
}

ConnId connection_id_start(int32_t r) { return r % 1000 + 1000; }

ServerPtr new_server() {
  auto shared = std::make_shared<SharedServer>();
  shared->write([](Server& server) {
    std::random_device device;
    std::uniform_int_distribution<int32_t> draw;
    server.id_count = connection_id_start(draw(device));
    server.add_service(new_audio_service());
    server.add_service(new_display_service());
    server.add_service(new_clipboard_service("clipboard"));
    server.add_service(new_clipboard_service("file-clipboard"));
    server.add_service(new_cursor_service());
    server.add_service(new_pos_service());
    server.add_service(new_window_focus_service());
  });
  return shared;
}

}  // namespace vantor::server
