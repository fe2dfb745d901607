// What a peer list does per keystroke of the search field: filter, sort and search 10,000 peers
// down to the 1,000 cards shown, beside a bare std::sort of the same records by ID. Medians of
// a few rounds per typed prefix.
//   bench_ui_peer_match [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ui/common/peer_match.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::ui::Peer;
using vantor::ui::PeerTabIndex;

std::vector<Peer> makePeers(int count) {
  std::mt19937 random(7);
  std::vector<Peer> peers(count);
  const char* platforms[] = {"Linux", "Windows", "Mac OS", "Android"};
  for (int i = 0; i < count; ++i) {
    Peer& p = peers[i];
    p.id = QString::number(100000000 + static_cast<int>(random() % 900000000));
    p.hostname = QString("Host-%1").arg(random() % 50000);
    p.username = QString("user%1").arg(random() % 2000);
    if (i % 3 == 0) p.alias = QString("Office %1").arg(random() % 10000);
    p.platform = platforms[i % 4];
    p.note = QString("rack %1").arg(i % 97);
    p.tags = {QString("t%1").arg(i % 7)};
    p.online = random() % 2;
  }
  return peers;
}

template <class F>
double medianMillis(int rounds, F&& run) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::vector<Peer> peers = makePeers(10000);
  const QStringList prefixes = {"", "h", "ho", "hos", "host", "host-1"};
  size_t sink = 0;

  const double bare = medianMillis(rounds, [&] {
    std::vector<Peer> copy = peers;
    std::sort(copy.begin(), copy.end(), [](const Peer& a, const Peer& b) { return a.id < b.id; });
    sink += copy.front().id.size();
  });
  std::printf("peer_match_bare_sort_by_id_10000 %.3f ms\n", bare);

  double worst = 0;
  for (const QString& typed : prefixes) {
    const double ms = medianMillis(rounds, [&] {
      const auto filter = [](const Peer& p) { return !p.tags.isEmpty(); };
      std::vector<Peer> shown =
          vantor::ui::matchPeers(typed, "Remote ID", peers, PeerTabIndex::ab, filter, vantor::ui::kMaxShownPeers);
      sink += shown.size();
    });
    worst = std::max(worst, ms);
    std::printf("peer_match_keystroke_%s %.3f ms\n", typed.isEmpty() ? "empty" : qPrintable(typed), ms);
  }
  for (const char* order : {"Remote Host", "Username", "Status"}) {
    const double ms = medianMillis(rounds, [&] {
      sink += vantor::ui::matchPeers("ho", order, peers, PeerTabIndex::ab, {}, vantor::ui::kMaxShownPeers).size();
    });
    worst = std::max(worst, ms);
    std::printf("peer_match_sort_%s %.3f ms\n", QString(order).replace(' ', '_').toLower().toUtf8().constData(), ms);
  }
  std::printf("peer_match_worst_keystroke %.3f ms\n", worst);
  std::printf("peer_match_worst_over_bare_sort %.2f x\n", worst / bare);
  return sink == 0 ? 1 : 0;
}
