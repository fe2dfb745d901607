// The two themes of a window, light and dark, and the user's choice between them (the local
// option "theme": "light", "dark", else follow the desktop). Each window builds its themes once
// and applies the chosen one to its own top-level widget (palette, style sheet, pixel-sized
// fonts), never to the application, so two windows can differ. Besides Qt's palette a theme
// carries the application's named colours (`ColorThemeExtension`) and the tab bar's
// (`TabbarTheme`). GUI thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

#include <optional>

#include "ui/common/options.h"

class QWidget;

namespace vantor::ui {

enum class ThemeMode { kSystem, kLight, kDark };
// "system", "light" or "dark".
QString toShortString(ThemeMode mode);

// The desktop's light or dark preference ("color-scheme" of the desktop portal), light when the
// desktop states none. One per process, handed to every window; changes arrive as `changed`.
class DesktopBrightness : public QObject {
  Q_OBJECT
 public:
  virtual bool dark() const = 0;
  // The portal of the session bus, read once and then followed.
  static std::shared_ptr<DesktopBrightness> portal();

 signals:
  void changed(bool dark);
};

struct ColorThemeExtension {
  QColor border;
  QColor fieldBorder;
  QColor toolbarBorder;
  QColor highlight;
  QColor dragHandle;
  QColor shadow;
  QColor errorBannerBackground;
  QColor selfMarker;
  QColor toastBackground;
  QColor toastText;
  QColor toolbarDivider;

  static ColorThemeExtension light();
  static ColorThemeExtension dark();
  // Each colour moved by `t` from this one's towards `other`'s.
  ColorThemeExtension lerp(const ColorThemeExtension& other, double t) const;
  bool operator==(const ColorThemeExtension&) const = default;
};

struct TabbarTheme {
  QColor selectedTabIconColor;
  QColor unSelectedTabIconColor;
  QColor selectedTextColor;
  QColor unSelectedTextColor;
  QColor selectedIconColor;
  QColor unSelectedIconColor;
  QColor dividerColor;
  QColor hoverColor;
  QColor closeHoverColor;
  QColor selectedTabBackgroundColor;

  static TabbarTheme light();
  static TabbarTheme dark();
  TabbarTheme lerp(const TabbarTheme& other, double t) const;
  bool operator==(const TabbarTheme&) const = default;
};

// One built theme.
struct AppTheme {
  bool dark = false;
  QPalette palette;
  QString styleSheet;
  QFont font;  // body text, in pixels
  ColorThemeExtension colors;
  TabbarTheme tabbar;
  QColor accent;
  QColor error;       // texts that report a failure
  QColor dialogMask;  // behind overlay dialogs
};

class MyTheme {
 public:
  static constexpr int kTooltipDelayMs = 1500;
  // Text sizes in pixels: headlines, large titles, small titles and body, small body, labels.
  static constexpr int kHeadlineMedium = 28;
  static constexpr int kTitleLarge = 19;
  static constexpr int kBody = 14;
  static constexpr int kBodySmall = 12;
  static constexpr int kLabel = 16;

  MyTheme(WindowContext& window, std::shared_ptr<DesktopBrightness> desktop);
  // The window's theme; made on first use with the desktop the window was given (registered as
  // a `DesktopBrightness`), else light.
  static MyTheme& of(WindowContext& window);

  const AppTheme& lightTheme();
  const AppTheme& darkTheme();
  // The theme the window shows now.
  const AppTheme& theme();
  const ColorThemeExtension& color() { return theme().colors; }
  const TabbarTheme& tabbar() { return theme().tabbar; }

  // The stored choice; an unreadable option follows the desktop.
  ThemeMode getThemeModePreference();
  // Light or dark: the choice, or the desktop's brightness when following it.
  ThemeMode currentThemeMode();
  // Applies `mode` to the window at once; the main window also stores it, tells the core (which
  // tells the other windows) and the host.
  QCoro::Task<BridgeResult<bridge::Unit>> changeDarkMode(ThemeMode mode);
  // Tells the host the frame's theme; nothing while the choice follows the desktop.
  BridgeResult<bridge::Unit> updateSystemWindowTheme();

  // The widget that shows this window's theme; it is restyled whenever the mode changes.
  void setWindowWidget(QWidget* widget);
  // Styles the window's widgets again: a widget put under the window's style sheet after it was
  // applied keeps the application's palette until then.
  void restyle() { apply(); }
  // True while the window shows its dark theme; set after the window's widget took the theme.
  Observable<bool>& shownDark() { return shownDark_; }
  // The mode the window's app runs in (also when it differs from the stored choice).
  ThemeMode appMode() const { return appMode_; }
  void setAppMode(ThemeMode mode);
  // The main window's reaction to the desktop turning light or dark: while the choice follows
  // the desktop, the app switches, the host is told and the core tells the other windows.
  void followDesktop();

  static QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
  static QMargins dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }
  static QMargins dialogActionsPadding() { return {24, 0, 24, 20}; }
  static QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }

 private:
  ThemeMode effective(ThemeMode mode) const;
  void apply();
  void onDesktopChanged(bool dark);

  WindowContext* window_;
  std::shared_ptr<DesktopBrightness> desktop_;
  std::optional<AppTheme> light_;
  std::optional<AppTheme> dark_;
  ThemeMode appMode_;
  QPointer<QWidget> widget_;
  QMetaObject::Connection desktopChanged_;
  Observable<bool> shownDark_{false};
};

// `color` as a style sheet writes it, alpha included.
QString cssColor(const QColor& color);
// `a` moved by `t` (0 to 1) towards `b`, alpha included.
QColor mixColor(const QColor& a, const QColor& b, double t);

// The locales the app offers, in order.
QStringList supportedLocales();

}  // namespace vantor::ui
