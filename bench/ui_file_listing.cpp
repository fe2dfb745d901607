// A 10,000-entry listing as the core sends it: JSON text to a formatted listing sorted by name
// (what a pane holds before it paints), next to QJsonDocument parsing the same text alone.
// Prints "name value unit" lines; the ratio is the figure to watch (goal: within 3x).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>

#include "ui/models/file_listing.h"

namespace {

QString listing(int count) {
  QJsonArray entries;
  for (int i = 0; i < count; ++i) {
    const bool folder = i % 7 == 0;
    entries.push_back(QJsonObject{{"entry_type", folder ? 0 : 4},
                                  {"modified_time", 1'700'000'000 + i},
                                  {"name", QString("entry-%1.%2").arg((i * 7919) % count).arg(folder ? "" : "txt")},
                                  {"size", (i * 104729) % 1'000'000}});
  }
  return QString::fromUtf8(
      QJsonDocument(QJsonObject{{"id", 0}, {"path", "/home/ann/big"}, {"entries", entries}}).toJson());
}

template <class F>
double bestMillis(int rounds, F&& run) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (took < best) best = took;
  }
  return best;
}

}  // namespace

int main() {
  using namespace vantor::ui;
  const QString text = listing(10'000);
  size_t sink = 0;
  const double parseOnly = bestMillis(20, [&] { sink += QJsonDocument::fromJson(text.toUtf8()).object().size(); });
  const double toListing = bestMillis(20, [&] {
    bridge::BridgeResult<FileDirectory> parsed = FileDirectory::fromJsonText(text);
    FileDirectory directory = std::move(parsed).value();
    directory.format(false, SortBy::name, true);
    sink += directory.entries.size();
  });
  std::printf("file_listing_json_parse_only %.3f ms\n", parseOnly);
  std::printf("file_listing_to_sorted_listing %.3f ms\n", toListing);
  std::printf("file_listing_ratio %.2f x\n", toListing / parseOnly);
  return sink == 0;
}
