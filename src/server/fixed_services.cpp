#include "src/server/fixed_services.h"

#include <mutex>

#include "libs/zqh_common/src/lib/log.h"
#include "src/clipboard/sync.h"

namespace vantor::server {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto* logger =
      new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::server::clipboard_service"));
  return *logger;
}

constexpr std::chrono::milliseconds kNoticeWait{333};

std::mutex& sync_mutex() {
  static std::mutex m;
  return m;
}
FileClipboardSync& file_sync() {
  static FileClipboardSync sync;
  return sync;
}

void on_change(const GenericService::Ptr& service, clipboard::ClipboardHub& hub, clipboard::PasteboardSlot& slot) {
  if (service->name() == "file-clipboard") {
    auto files = hub.get_clipboard_file_urls(slot);
    if (!files || clipboard::is_own_temp_file_url(*files)) return;
    FileClipboardSync sync;
    {
      std::lock_guard lock(sync_mutex());
      sync = file_sync();
    }
    if (sync) {
      sync(*files);
    } else {
      log()->debug("{} copied files, no file clipboard here", files->size());
    }
    return;
  }
  if (auto msg = hub.get_clipboard_msg(slot)) service->send_shared(std::make_shared<const zqh::Message>(std::move(*msg)));
}

}  // namespace

void set_file_clipboard_sync(FileClipboardSync sync) {
  std::lock_guard lock(sync_mutex());
  file_sync() = std::move(sync);
}

ActionResult run_clipboard_service(const GenericService::Ptr& service, clipboard::ClipboardHub& hub) {
  std::string error;
  clipboard::PasteboardSlot slot = hub.open(error);
  if (!slot) return action_error(error);
  const std::string name = service->name();
  auto queue = std::make_shared<clipboard::NoticeQueue>();
  if (auto failed = hub.listener().subscribe(name, clipboard::NoticeSender(queue))) return action_error(*failed);
  ActionResult result;
  while (service->is_active()) {
    service->promote_pending_subscribers();
    const auto next = queue->next_change(kNoticeWait, *log());
    if (next == clipboard::NoticeQueue::Change::Ended) break;
    if (next == clipboard::NoticeQueue::Change::Changed) on_change(service, hub, slot);
  }
  hub.listener().unsubscribe(name);
  return result;
}

std::shared_ptr<GenericService> new_clipboard_service(const std::string& name, clipboard::ClipboardHub& hub) {
  auto service = GenericService::create(name, false);
  service->start_worker([&hub](const GenericService::Ptr& self) { return run_clipboard_service(self, hub); });
  return service;
}

std::shared_ptr<GenericService> new_clipboard_service(const std::string& name) {
  return new_clipboard_service(name, clipboard::ClipboardHub::process());
}

}  // namespace vantor::server
