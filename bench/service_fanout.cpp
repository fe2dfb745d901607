// Cost of handing one encoded frame to every subscriber of a service: the shared message
// (one copy for all) against a copy per subscriber as the baseline.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "proto/message.pb.h"
#include "src/server/service.h"

namespace {

using vantor::server::ConnHandle;
using vantor::server::GenericService;
using vantor::server::OutboundItem;
using vantor::server::OutboundReceiver;
using vantor::server::SharedMessage;

zqh::Message frame_message() {
  zqh::Message message;
  auto* frame = message.mutable_video_frame()->mutable_vp9s()->add_frames();
  frame->set_data(std::string(100 * 1024, '\x5a'));
  return message;
}

struct Subscribers {
  explicit Subscribers(int n) : service(GenericService::create("monitor0", false)) {
    for (int id = 0; id < n; ++id) {
      auto [sender, receiver] = vantor::server::make_channel<OutboundItem>();
      handles.emplace_back(id, sender, sender);
      service->on_subscribe(handles.back());
      receivers.push_back(std::move(receiver));
    }
  }
  void drain() {
    for (auto& r : receivers) {
      while (r.try_recv()) {
      }
    }
  }
  std::shared_ptr<GenericService> service;
  std::vector<ConnHandle> handles;
  std::vector<OutboundReceiver> receivers;
};

void BM_SharedFanout(benchmark::State& state) {
  Subscribers subs(static_cast<int>(state.range(0)));
  const zqh::Message message = frame_message();
  for (auto _ : state) {
    auto shared = std::make_shared<const zqh::Message>(message);
    benchmark::DoNotOptimize(subs.service->send_tracked(shared));
    subs.drain();
  }
}

void BM_CopyPerSubscriberBaseline(benchmark::State& state) {
  Subscribers subs(static_cast<int>(state.range(0)));
  const zqh::Message message = frame_message();
  for (auto _ : state) {
    for (const ConnHandle& handle : subs.handles) {
      handle.send(std::make_shared<const zqh::Message>(message));
    }
    subs.drain();
  }
}

BENCHMARK(BM_SharedFanout)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_CopyPerSubscriberBaseline)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
