// The remote terminal's output path and paint, offscreen:
//  - output: 50 MB of coloured shell output as the core hands it over (Base64 text in 64 KiB
//    "data" events of a terminal model whose view is ready), decoded, read by the sequence tap
//    and written into libvterm by the terminal, beside bare libvterm given the same bytes in the
//    same pieces (goal: at least 0.7 of its rate). Beside them, libvterm with a scrollback
//    consumer that keeps nothing: what the library itself spends handing out every line that
//    leaves the screen (cell by cell), which the terminal's scrollback cannot do without. The
//    sides take turns every 5 MB, so that a change of load on the shared machine falls on all
//    alike;
//  - repaint: a full paint of a 200x60 terminal view whose every cell holds a coloured
//    character, p50 and p99 over 200 paints (goal: p50 under 4 ms).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVariantMap>

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/common/widgets/terminal_view.h"
#include "ui/models/lumeo_terminal.h"
#include "ui/models/terminal_model.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string shellOutput(size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  const char* names[] = {"README.md", "src", "build", "Makefile", "notes.txt", "\xc3\xa9t\xc3\xa9.txt"};
  for (unsigned i = 0; out.size() < bytes; ++i) {
    out += "\x1b[0m-rw-r--r-- 1 user user ";
    out += std::to_string(1000 + i % 9000);
    out += " Dec 28 06:00 \x1b[01;3";
    out += char('1' + i % 6);
    out += 'm';
    out += names[i % 6];
    out += "\x1b[0m\r\n";
  }
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int dropLine(int, const VTermScreenCell*, void*) { return 1; }

struct BareTerminal {
  explicit BareTerminal(bool scrollback) {
    vt = vterm_new(60, 200);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    if (scrollback) {
      callbacks.sb_pushline = &dropLine;
      vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    }
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  ~BareTerminal() { vterm_free(vt); }
  // The pieces [first, last) of `bytes`.
  Clock::duration write(const std::string& bytes, size_t piece, size_t first, size_t last) {
    const Clock::time_point start = Clock::now();
    for (size_t n = first; n < last; ++n) {
      const size_t at = n * piece;
      vterm_input_write(vt, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    vterm_screen_flush_damage(screen);
    return Clock::now() - start;
  }
  VTerm* vt;
  VTermScreen* screen;
  VTermScreenCallbacks callbacks{};
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const size_t total = 50u * 1000 * 1000;
  const size_t piece = 64 * 1024;
  const size_t piecesPerTurn = 80;  // 5 MiB
  const std::string bytes = shellOutput(total);
  std::vector<QVariantMap> events;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const QByteArray chunk(bytes.data() + at, int(std::min(piece, bytes.size() - at)));
    events.push_back({{"type", "data"}, {"terminal_id", 1}, {"data", QString::fromLatin1(chunk.toBase64())}});
  }

  // Bare libvterm: the same bytes, the same pieces, a screen of the same size. Each side runs
  // the whole output twice and keeps its faster run.
  double bare = 1e9;
  double withScrollback = 1e9;
  double ours = 1e9;
  for (int round = 0; round < 2; ++round) {
    BareTerminal plain(false), consumed(true);
    vantor::ui::TerminalModel model(nullptr, 1);
    model.terminal().resize(200, 60, 8, 16);
    QCoreApplication::processEvents();  // the view is ready after the turn of the loop
    if (!model.viewReady()) {
      std::fprintf(stderr, "the terminal model never became ready\n");
      return 1;
    }
    Clock::duration bareTime{}, consumedTime{}, oursTime{};
    for (size_t first = 0; first < events.size(); first += piecesPerTurn) {
      const size_t last = std::min(events.size(), first + piecesPerTurn);
      bareTime += plain.write(bytes, piece, first, last);
      consumedTime += consumed.write(bytes, piece, first, last);
      const Clock::time_point oursStart = Clock::now();
      for (size_t n = first; n < last; ++n) model.handleTerminalResponse(events[n]);
      oursTime += Clock::now() - oursStart;
    }
    bare = std::min(bare, seconds(bareTime));
    withScrollback = std::min(withScrollback, seconds(consumedTime));
    ours = std::min(ours, seconds(oursTime));
    model.dispose();
  }
  const double mb = double(bytes.size()) / 1e6;
  std::printf("terminal_output_bare_libvterm %.1f MB/s\n", mb / bare);
  std::printf("terminal_output_decode_tap_libvterm %.1f MB/s\n", mb / ours);
  std::printf("terminal_output_ratio %.2f x\n", bare / ours);
  std::printf("terminal_output_libvterm_scrollback %.1f MB/s\n", mb / withScrollback);
  std::printf("terminal_output_libvterm_scrollback_ratio %.2f x\n", bare / withScrollback);

  // A full screen of coloured cells.
  vantor::ui::LumeoTerminal terminal{{}, {}, {}, {}};
  vantor::ui::TerminalController controller;
  vantor::ui::TerminalView view(terminal, controller);
  view.setPadding({0, 0, 0, 0});
  view.resize(int(view.cellSize().width() * 200) + 20, int(view.cellSize().height() * 60));
  std::string fill = "\x1b[H";
  for (int row = 0; row < 60; ++row) {
    for (int col = 0; col < 200; ++col) {
      fill += "\x1b[3" + std::to_string((row + col) % 8) + "m";
      fill += char('!' + (row * 200 + col) % 90);
    }
  }
  terminal.writeBytes(fill.data(), fill.size());
  QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> paints;
  for (int i = 0; i < 200; ++i) {
    const Clock::time_point start = Clock::now();
    view.viewport()->render(&target);
    paints.push_back(seconds(Clock::now() - start) * 1000);
  }
  std::sort(paints.begin(), paints.end());
  std::printf("terminal_repaint_200x60_p50 %.2f ms\n", paints[paints.size() / 2]);
  std::printf("terminal_repaint_200x60_p99 %.2f ms\n", paints[paints.size() * 99 / 100]);
  std::printf("terminal_view_columns %d cells\n", terminal.viewWidth());
  return 0;
}
