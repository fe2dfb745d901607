// A square icon button of the tab bar: a glyph at the icon size in a box of the box size, a
// tooltip shown after 1 s, a hover background (red for the close style). Without a tap action
// it is grey and does not react; a tap-down action hears each press with its global position.
// GUI thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QToolButton>

#include <functional>

namespace vantor::ui {

class MultiWindowManager;
class WindowContext;
struct TabbarTheme;

struct ActionIconStyle {
  QColor icon;        // the action-icon colour
  QColor hover;       // the action-icon hover background
  bool closeStyle = false;
};

class ActionIcon : public QToolButton {
 public:
  static constexpr QRgb kCloseHover = 0xFFC42B1C;

  ActionIcon(const QString& tooltip, const QIcon& icon, std::function<void()> onTap, int iconSize, int boxSize,
             ActionIconStyle style, QWidget* parent = nullptr);

  void setOnTapDown(std::function<void(QPoint global)> onTapDown) { onTapDown_ = std::move(onTapDown); }
  // The glyph and hover colours (a theme change).
  void restyle(const ActionIconStyle& style);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void(QPoint)> onTapDown_;
};

// Shows the vector asset `glyph` at the icon's size in the bar's action-icon colour of `colors`,
// over its hover background.
void paintTabbarGlyph(ActionIcon& icon, const QString& glyph, const TabbarTheme& colors);

// "New Connection" of the session windows, its tooltip in the window's language: brings the main
// window to the front ("main_window_on_top").
ActionIcon* makeAddButton(WindowContext& window, MultiWindowManager& manager, const QIcon& icon,
                          ActionIconStyle style, QWidget* parent = nullptr);

}  // namespace vantor::ui
