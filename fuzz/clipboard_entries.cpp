// Reads arbitrary bytes as a peer's clipboard and turns each of its entries into a local one, as
// the clipboard does before it writes them, within a small budget. What is kept fits the budget
// all together, an image holds its pixels, and no entry takes our owner marker or a target that
// other programs read.
#include "libs/base/src/wire/codec.h"
#include "proto/message.pb.h"
#include "src/clipboard/sync.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace clip = vantor::clipboard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = base::parse<zqh::MultiClipboards>(std::span(data, size));
  if (!parsed) return 0;
  constexpr size_t kBudget = size_t{1} << 20;
  size_t budget = kBudget;
  size_t kept = 0;
  for (const auto& entry : parsed.value->clipboards()) {
    const auto local = clip::from_peer_entry(entry, budget);
    if (!local) continue;
    kept += local->text.size() + local->data.size();
    if (local->kind == clip::EntryKind::ImageRgba &&
        local->data.size() != static_cast<size_t>(local->width) * static_cast<size_t>(local->height) * 4) {
      std::abort();
    }
    if (local->kind == clip::EntryKind::Special &&
        (local->special_name == clip::kOwnerMarkerType || clip::is_standard_target(local->special_name))) {
      std::abort();
    }
    if (local->kind == clip::EntryKind::FileUrls) std::abort();
  }
  if (kept > kBudget || budget > kBudget) std::abort();
  return 0;
}
