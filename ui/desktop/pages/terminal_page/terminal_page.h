// One tab of the terminal window: one remote terminal of one peer. The page takes the peer's
// shared terminal session (one per peer for the whole window), owns the `TerminalModel` of its
// terminal id and shows it in a `TerminalView` whose whole lines fill the height. It takes the
// keyboard focus once the terminal has a size and its tab is selected, copies or pastes on the
// secondary click, removes its own tab when the remote shell ends, and on destruction gives the
// model and its reference to the shared session back (the last one closes the session).
//
// `TerminalPagesBackend` is what the window's tab page builds its tabs with. GUI thread; the
// window context and the tab controller must outlive the page.
#pragma once

#include <QMargins>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "ui/desktop/pages/terminal_page/terminal_page_layout.h"
#include "ui/desktop/pages/terminal_tab_page/terminal_tab_page.h"

namespace vantor::ui {

class FFI;
class PlatformFfi;
class TerminalModel;
class TerminalView;
class WindowContext;

class TerminalPage : public QWidget {
 public:
  TerminalPage(PlatformFfi& platform, TerminalTabBackend::PageArgs args, QWidget* parent = nullptr);
  ~TerminalPage() override;

  const TerminalConnectionParams& connection() const { return args_.connection; }
  const QString& tabKey() const { return args_.tabKey; }
  int terminalId() const { return args_.terminalId; }
  std::shared_ptr<FFI> ffi() const { return session_; }
  const std::shared_ptr<TerminalModel>& model() const { return model_; }
  TerminalView* view() const { return view_; }
  std::optional<double> lineHeight() const { return lineHeight_; }
  TerminalPadding padding() const;

  // The secondary click: pastes the clipboard's text without a selection, else copies the
  // selection (and clears it).
  void secondaryClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void afterFirstFrame();
  void onResized(int columns, int rows, int cellWidth, int cellHeight);
  void relayout();
  bool isSelectedTab() const;
  void requestFocusIfSelected();

  PlatformFfi& platform_;
  WindowContext& window_;
  TerminalTabBackend::PageArgs args_;
  std::shared_ptr<FFI> session_;
  std::shared_ptr<TerminalModel> model_;
  TerminalView* view_ = nullptr;
  std::optional<double> lineHeight_;
  std::optional<QMargins> applied_;
  bool focusable_ = false;
  QMetaObject::Connection tabState_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Terminal pages over the shared terminal sessions of the window's peers.
class TerminalPagesBackend : public TerminalTabBackend {
 public:
  explicit TerminalPagesBackend(PlatformFfi& platform) : platform_(platform) {}
  QWidget* createPage(PageArgs args) override;
  std::optional<TerminalConnectionParams> connectionOf(QWidget* page) override;
  std::shared_ptr<FFI> existingConnection(const QString& peerId) override;
  bool hasTerminalModel(const QString& peerId, int terminalId) override;
  QCoro::Task<> closeTerminal(const QString& peerId, int terminalId) override;
  std::unique_ptr<TerminalNoticeCoordinator> makeNoticeCoordinator() override;

 private:
  PlatformFfi& platform_;
  // The models of the pages built here, by tab key; a page's model outlives the page's removal
  // from the tab bar until its deferred deletion.
  std::map<QString, std::weak_ptr<TerminalModel>> models_;
};

}  // namespace vantor::ui
