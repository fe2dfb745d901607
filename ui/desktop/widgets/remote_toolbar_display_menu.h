// The "Display Settings" button of the session toolbar: its menu is built afresh on each
// opening from the toolbar builders (window adjustment, view and scroll style, custom scale,
// image quality, codec, resolution, virtual displays, cursor and session toggles, privacy mode).
// Sections that wait for the core take their place in the menu when their answer comes. GUI
// thread.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QToolButton;
class QWidget;

namespace vantor::ui {

class FFI;
class ScreenAdjustor;
class ResolutionsMenu;
struct ToolbarMenuContext;

// The state the button keeps between openings of its menu.
class DisplayMenuState {
 public:
  explicit DisplayMenuState(const ToolbarMenuContext& context);
  ~DisplayMenuState();
  // Empties nothing: `menu` is the freshly emptied menu of the button.
  void menuChildrenGetter(QMenu& menu);
  void setButton(QToolButton* button) { button_ = button; }
  ScreenAdjustor* screenAdjustor() const { return adjustor_.get(); }
  ResolutionsMenu* resolutionsMenu() const { return resolutions_.get(); }

 private:
  void refresh();

  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  std::function<void(bool)> setFullscreen_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  std::unique_ptr<ResolutionsMenu> resolutions_;
  QToolButton* button_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
