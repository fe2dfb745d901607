// A 10,000-entry listing from the core's JSON text to a sorted, painted file pane list, next to
// parsing the same text alone with QJsonDocument, and the same pane again through the general
// JSON reader (what listings of another shape take). Prints "name value unit" lines: the median
// of the runs for each, and their ratios.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonDocument>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/desktop/pages/file_list_navigation.h"
#include "ui/desktop/pages/file_manager_view.h"
#include "ui/models/file_listing.h"

namespace {

QString listingText(int count) {
  QString text = R"({"id":0,"path":"/home/u/big","entries":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    const bool folder = i % 10 == 0;
    text += QString(R"({"entry_type":%1,"modified_time":%2,"name":"entry-%3 name.%4","size":%5})")
                .arg(folder ? 0 : 4)
                .arg(1700000000 + i * 7)
                .arg((i * 7919) % count, 6, 10, QChar('0'))
                .arg(folder ? "d" : "txt")
                .arg(folder ? 0 : i * 131);
  }
  return text + "]}";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString text = listingText(10000);
  const QByteArray bytes = text.toUtf8();
  constexpr int kRuns = 15;

  std::vector<double> parse, pane, read, sorted, painted, generalPane;
  vantor::ui::FileEntryTableModel model;
  QTableView view;
  view.setModel(&model);
  view.verticalHeader()->hide();
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(vantor::ui::kFileRowHeight);
  view.resize(800, 600);
  view.show();
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer timer;
    timer.start();
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    parse.push_back(timer.nsecsElapsed() / 1e6);
    if (json.isNull()) return 1;

    timer.restart();
    QElapsedTimer stage;
    stage.start();
    vantor::ui::bridge::BridgeResult<vantor::ui::FileDirectory> listing = vantor::ui::FileDirectory::fromJsonText(text);
    if (!listing) return 1;
    vantor::ui::FileDirectory directory = listing.value();
    read.push_back(stage.nsecsElapsed() / 1e6);
    stage.restart();
    directory.format(false, vantor::ui::SortBy::name, true);
    sorted.push_back(stage.nsecsElapsed() / 1e6);
    stage.restart();
    model.setEntries(directory.entries);
    (void)view.grab();
    painted.push_back(stage.nsecsElapsed() / 1e6);
    pane.push_back(timer.nsecsElapsed() / 1e6);

    timer.restart();
    vantor::ui::bridge::BridgeResult<vantor::ui::FileDirectory> general =
        vantor::ui::FileDirectory::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
    if (!general) return 1;
    vantor::ui::FileDirectory generalDirectory = general.value();
    generalDirectory.format(false, vantor::ui::SortBy::name, true);
    model.setEntries(generalDirectory.entries);
    (void)view.grab();
    generalPane.push_back(timer.nsecsElapsed() / 1e6);
  }
  const double parsed = median(parse);
  const double shown = median(pane);
  std::printf("file_pane_listing_10k_qjsondocument_parse %.3f ms\n", parsed);
  std::printf("file_pane_listing_10k_sorted_painted %.3f ms\n", shown);
  std::printf("file_pane_listing_10k_ratio %.2f x\n", shown / parsed);
  std::printf("file_pane_listing_10k_stage_read %.3f ms\n", median(read));
  std::printf("file_pane_listing_10k_stage_format_sort %.3f ms\n", median(sorted));
  std::printf("file_pane_listing_10k_stage_model_paint %.3f ms\n", median(painted));
  const double generalShown = median(generalPane);
  std::printf("file_pane_listing_10k_general_reader_sorted_painted %.3f ms\n", generalShown);
  std::printf("file_pane_listing_10k_general_reader_ratio %.2f x\n", generalShown / parsed);
  return 0;
}
