#include "libs/zqh_common/src/config/webrtc_io_runtime.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

#include "libs/zqh_common/src/lib/log.h"

namespace zqh_common::config {
namespace {

struct Runtime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
};

Runtime* build() {
  auto* rt = new Runtime;
  try {
    for (int i = 0; i < 2; ++i) {
      std::thread t([rt] { rt->io.run(); });
      pthread_setname_np(t.native_handle(), "webrtc-io");
      t.detach();
    }
  } catch (const std::system_error& e) {
    ZLOG_ERROR("zqh_common::webrtc", "failed to build the WebRTC I/O runtime: {}", e.what());
    // A thread that did start keeps the object alive; it is never freed.
    return nullptr;
  }
  return rt;
}

}  // namespace

boost::asio::io_context* webrtc_io_runtime() {
  static Runtime* rt = build();
  return rt ? &rt->io : nullptr;
}

}  // namespace zqh_common::config
