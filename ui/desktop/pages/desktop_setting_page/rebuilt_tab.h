// A settings tab whose cards are built anew when what they show changes. GUI thread.
#pragma once

#include <QScrollArea>
#include <QTimer>

#include <memory>

namespace vantor::ui {

class RebuiltTab : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  // Builds the cards again on the next turn of the event loop, once however often it is asked
  // before then.
  void rebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      rebuildQueued_ = false;
      build();
    });
  }

 protected:
  virtual void build() = 0;

  bool rebuildQueued_ = false;
  // Set false by the tab's destructor: a task that outlives the tab holds it weakly.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
