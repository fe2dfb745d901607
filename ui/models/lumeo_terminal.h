#pragma once

// The emulator of one remote terminal as the terminal model and view use it: libvterm's screen
// behind the sequence tap (`VtermScreen`), plus what this program adds to it: OSC 52 clipboard
// writes under the user's permission, the cut of the scrollback at CSI 3 J, the mouse handler,
// bracketed paste, and the output and resize functions its owner sets.
//
// UI thread only. The clipboard writer runs asynchronously; the terminal may be destroyed while
// it runs (the late result is dropped).

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/models/terminal_clipboard.h"
#include "ui/models/terminal_mouse.h"
#include "ui/models/vterm_screen.h"

namespace vantor::ui {

class LumeoTerminal : public QObject {
  Q_OBJECT
 public:
  using PermissionFn = std::function<TerminalClipboardWritePermission()>;
  using WriterFn = std::function<QCoro::Task<bool>(QString)>;
  using TextFn = std::function<void(const QString&)>;
  using ResizeFn = std::function<void(int columns, int rows, int pixelWidth, int pixelHeight)>;

  static constexpr int kScrollbackLines = 10000;
  // Above 16 MiB once decoded, a clipboard payload is refused.
  static constexpr qsizetype kMaxClipboardBase64 = 22369624;
  static constexpr qsizetype kMaxClipboardBytes = 16777216;

  LumeoTerminal(PermissionFn permission, WriterFn writer, TextFn onBlocked, TextFn onSucceeded,
                int scrollbackLines = kScrollbackLines);
  ~LumeoTerminal() override;

  // Everything the terminal emits (keys, pastes, query answers, mouse reports), as UTF-8 text.
  TextFn onOutput;
  // After every size change: columns, rows and the cell's width and height in pixels.
  ResizeFn onResize;
  void setMouseHandler(std::shared_ptr<TerminalMouseHandler> handler) { mouseHandler_ = std::move(handler); }
  const std::shared_ptr<TerminalMouseHandler>& mouseHandler() const { return mouseHandler_; }

  // The remote program's output.
  void write(const QString& text);
  void writeBytes(const char* bytes, size_t length);
  // A size in cells; the cell measures in pixels go to `onResize`.
  void resize(int columns, int rows, int cellWidth = 0, int cellHeight = 0);
  int viewWidth() const { return screen_.cols(); }
  int viewHeight() const { return screen_.rows(); }

  // Input from the user, sent through `onOutput`.
  void textInput(const QString& text);
  void keyInput(int vtermKey, int vtermModifiers = 0);
  void charInput(char32_t c, int vtermModifiers = 0);
  // Wrapped in ESC [200~ and ESC [201~ while the remote program asked for bracketed paste. Control
  // characters other than tab, line feed and carriage return are dropped from the text.
  void paste(const QString& text);
  // Offers a mouse event to the handler; its report, when any, is sent. True when one was sent.
  bool mouseInput(const TerminalMouseEvent& event);

  TerminalMouseMode mouseMode() const { return screen_.tap().mouseMode(); }
  TerminalMouseEncoding mouseReportEncoding() const { return screen_.tap().mouseEncoding(); }
  bool bracketedPasteMode() const { return screen_.tap().bracketedPaste(); }
  bool isUsingAltBuffer() const { return screen_.altScreen(); }
  const VtermScreen& buffer() const { return screen_; }

  // An operating-system command the emulator does not handle: code and the arguments after it,
  // split at semicolons. Only "52" does anything.
  void handlePrivateOsc(const QString& code, const QStringList& args);
  // CSI 3 J: the lines above the last view-height lines go.
  virtual void eraseScrollbackOnly();

 signals:
  // The screen or the scrollback changed.
  void changed();

 private:
  std::optional<QString> decodeClipboardPayload(const QString& payload) const;
  QCoro::Task<> writeClipboard(QString text);

  PermissionFn permission_;
  WriterFn writer_;
  TextFn onBlocked_;
  TextFn onSucceeded_;
  std::shared_ptr<TerminalMouseHandler> mouseHandler_;
  VtermScreen screen_;
};

}  // namespace vantor::ui
