// The mobile action bar over a session window's content, for peers that are mobile devices.
// The entry is a child of the window's widget and places a `DraggableMobileActions` over it,
// built again whenever the canvas's scale or the window's size changes. The session's models
// are lent and must outlive the entry. The hide callback may schedule the entry's deletion
// (`deleteLater`), not delete it while it runs. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "ui/common/widgets/draggable_mobile_actions.h"
#include "ui/models/canvas_model.h"
#include "ui/models/input_model.h"

namespace vantor::ui {

// What the bar uses of the session's model bundle.
struct MobileActionsSession {
  CanvasModel* canvasModel = nullptr;
  InputModel* inputModel = nullptr;
  DraggablePositions* draggablePositions = nullptr;
};

class MobileActionsOverlayEntry : public QObject {
 public:
  static constexpr double kWidth = 200;
  static constexpr double kHeight = 45;

  MobileActionsOverlayEntry(std::function<void()> onHide, MobileActionsSession session, QWidget* window);
  ~MobileActionsOverlayEntry() override;
  DraggableMobileActions* bar() const { return bar_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();

  std::function<void()> onHide_;
  MobileActionsSession session_;
  QWidget* window_;
  QPointer<DraggableMobileActions> bar_;
  Subscription scale_;
};

// The entry over `window`, owned by it.
MobileActionsOverlayEntry* makeMobileActionsOverlayEntry(std::function<void()> onHide, MobileActionsSession session,
                                                         QWidget* window);

}  // namespace vantor::ui
