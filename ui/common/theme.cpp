/*
 * Builds a light and a dark theme from one set of base colours and one style sheet template, and
 * puts the chosen one on the window's widget. The mode in appMode_ decides which is shown; it
 * starts from the stored option, or from the desktop's brightness when that option names neither
 * light nor dark. Changes of mode, a new widget and desktop changes all end in apply(), which
 * restyles the widget and then updates shownDark_. The desktop's brightness comes from a D-Bus
 * reader that emits a signal when it flips. In the main window a change by the user is also stored
 * and passed on to the core.
 */
#include "ui/common/theme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QWidget>

#include <cmath>

#include "ui/utils/platform_channel/platform_channel.h"

namespace vantor::ui {

// Alpha is written from 0 to 255 like the other channels: 0x3DFFFFFF becomes rgba(255, 255, 255,
// 61).
QString cssColor(const QColor& color) {
  return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// Channels are blended separately and rounded to the nearest integer: 204 towards 85 at 0.5 is
// 144.5, which gives 145. Keep t within 0 to 1, since a channel outside 0 to 255 makes the QColor
// invalid.
QColor mixColor(const QColor& a, const QColor& b, double t) {
  auto channel = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                channel(a.alpha(), b.alpha()));
}

namespace {

// QColor's own QRgb constructor ignores alpha; fromRgba keeps it, which the translucent colours
// below depend on.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// Each listed colour moved by `t` from `from`'s towards `to`'s.
template <class Theme, size_t N>
Theme lerpFields(const Theme& from, const Theme& to, double t, QColor Theme::* const (&fields)[N]) {
  // Starting from a copy means a member absent from the list keeps the value of `from` whatever t
  // is.
  Theme mixed = from;
  for (QColor Theme::*field : fields) mixed.*field = mixColor(from.*field, to.*field, t);
  return mixed;
}

// Names each colour of the struct. A colour added there must be added here too, or lerp will not
// move it. The order is free, unlike in light() and dark().
QColor ColorThemeExtension::* const kColorFields[] = {
    &ColorThemeExtension::border,         &ColorThemeExtension::fieldBorder,
    &ColorThemeExtension::toolbarBorder,  &ColorThemeExtension::highlight,
    &ColorThemeExtension::dragHandle,     &ColorThemeExtension::shadow,
    &ColorThemeExtension::errorBannerBackground, &ColorThemeExtension::selfMarker,
    &ColorThemeExtension::toastBackground, &ColorThemeExtension::toastText,
    &ColorThemeExtension::toolbarDivider,
};

QColor TabbarTheme::* const kTabbarFields[] = {
    &TabbarTheme::selectedTabIconColor, &TabbarTheme::unSelectedTabIconColor, &TabbarTheme::selectedTextColor,
    &TabbarTheme::unSelectedTextColor,  &TabbarTheme::selectedIconColor,      &TabbarTheme::unSelectedIconColor,
    &TabbarTheme::dividerColor,         &TabbarTheme::hoverColor,             &TabbarTheme::closeHoverColor,
    &TabbarTheme::selectedTabBackgroundColor,
};

// Filled by position in build(), so the order of these members must match both lists of values
// there.
struct Palette {
  QColor window, card, hover, hint, text, error, surface, menuBorder;
  QColor scrollDragged, scrollHovered, scrollIdle;
};

AppTheme build(bool dark) {
  const Palette p = dark ? Palette{argb(0xFF18191E), argb(0xFF24252B), argb(0xFF2D2E35), argb(0x99FFFFFF),
                                   argb(0xFFFFFFFF), argb(0xFFCF6679), argb(0xFF121212), argb(0x3DFFFFFF),
                                   argb(0xFFF5F5F5), argb(0xFFE0E0E0), argb(0xFF9E9E9E)}
                         : Palette{argb(0xFFFFFFFF), argb(0xFFEFEFF2), argb(0xFFE0E0E0), argb(0xFFAAAAAA),
                                   argb(0xDD000000), argb(0xFFB00020), argb(0xFFFFFFFF), argb(0xFFECECEC),
                                   argb(0xFF212121), argb(0xFF616161), argb(0xFF9E9E9E)};
  AppTheme theme;
  theme.dark = dark;
  theme.colors = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
  theme.tabbar = dark ? TabbarTheme::dark() : TabbarTheme::light();
  theme.accent = argb(0xFF0071FF);
  theme.error = p.error;
  // Both masks are black: alpha 0x73 is about 45 percent for dark, 0x1F about 12 percent for
  // light.
  theme.dialogMask = dark ? argb(0x73000000) : argb(0x1F000000);

  QPalette& palette = theme.palette;
  palette.setColor(QPalette::Window, p.window);
  palette.setColor(QPalette::Base, p.card);
  palette.setColor(QPalette::AlternateBase, p.hover);
  palette.setColor(QPalette::Button, p.card);
  palette.setColor(QPalette::WindowText, p.text);
  palette.setColor(QPalette::Text, p.text);
  palette.setColor(QPalette::ButtonText, p.text);
  palette.setColor(QPalette::PlaceholderText, p.hint);
  palette.setColor(QPalette::Highlight, argb(0xFF2196F3));
  palette.setColor(QPalette::HighlightedText, argb(0xFFFFFFFF));
  palette.setColor(QPalette::Link, theme.accent);
  palette.setColor(QPalette::ToolTipBase, p.surface);
  palette.setColor(QPalette::ToolTipText, p.text);

  // Pixel sizes: the desktop's text scaling never enlarges the UI.
  theme.font.setPixelSize(MyTheme::kBody);

  const QString disabledText = dark ? cssColor(argb(0xB3FFFFFF)) : cssColor(argb(0x61000000));
  // The markers are filled by number. The first arg call takes eleven strings and replaces %1 to
  // %11 in one pass; each later single-value call replaces the lowest number still left, so %12 to
  // %18 follow the order of the calls, and the last call fills %19 to %21. A new marker or
  // argument has to keep both sequences in step, or the values after it shift into the wrong
  // rules.
  theme.styleSheet =
      QString(
          "QWidget { color: %1; font-size: %13px; }"
          "QDialog, QMainWindow, QWidget#window { background: %2; }"
          "QFrame#card { background: %3; border-radius: 8px; }"
          "QLineEdit, QTextEdit, QPlainTextEdit { background: %3; border: 1px solid %4; border-radius: 8px;"
          " padding: 4px 8px; }"
          "QPushButton { border-radius: 8px; padding: 6px 14px; background: %3; color: %5; }"
          "QPushButton[buttonStyle=\"elevated\"] { background: #0071FF; color: %6; border: none; }"
          "QPushButton[buttonStyle=\"elevated\"]:disabled { background: %7; color: %8; }"
          "QPushButton[buttonStyle=\"outlined\"] { background: %3; border: %9; }"
          "QPushButton[buttonStyle=\"text\"] { background: transparent; border-radius: 18px; color: %10; }"
          "QPushButton:hover { background: %11; }"
          "QMenu { background: %12; border: 1px solid %14; border-radius: 8px; }"
          // A drop-down's list is a window of its own: the palette set on the window stops there.
          "QComboBox QAbstractItemView { background: %3; }"
          "QLabel[role=\"label\"] { font-size: %15px; color: #AA0071FF; %16 }"
          "QLabel[role=\"title\"] { font-size: %17px; }"
          "QLabel[role=\"small\"] { font-size: %18px; }"
          "QScrollBar:vertical { width: 6px; margin: 0 4px 0 0; background: transparent; }"
          "QScrollBar:horizontal { height: 6px; margin: 0 0 4px 0; background: transparent; }"
          "QScrollBar::handle { background: %19; border-radius: 3px; }"
          "QScrollBar::handle:hover { background: %20; }"
          "QScrollBar::handle:pressed { background: %21; }"
          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }")
          .arg(cssColor(p.text), cssColor(p.window), cssColor(p.card), cssColor(theme.colors.border),
               dark ? cssColor(argb(0xB3FFFFFF)) : cssColor(argb(0xDD000000)), dark ? "white" : "black", cssColor(argb(0x1AFFFFFF)),
               disabledText, dark ? "0.5px solid rgba(255, 255, 255, 31)" : "none",
               dark ? cssColor(argb(0xB3FFFFFF)) : cssColor(theme.accent), cssColor(p.hover))
          .arg(dark ? cssColor(argb(0xFF121212)) : cssColor(argb(0xFFFFFFFF)))
          .arg(MyTheme::kBody)
          .arg(cssColor(p.menuBorder))
          .arg(MyTheme::kLabel)
          .arg(dark ? "font-weight: bold;" : "")
          .arg(MyTheme::kTitleLarge)
          .arg(MyTheme::kBodySmall)
          .arg(cssColor(p.scrollIdle), cssColor(p.scrollHovered), cssColor(p.scrollDragged));
  return theme;
}

// Reads the portal's setting once when constructed and then follows its change signal, keeping the
// last answer in dark_. Having Q_OBJECT in a source file is why theme.moc is included at the end.
class PortalBrightness final : public DesktopBrightness {
  Q_OBJECT
 public:
  PortalBrightness() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is read or subscribed, and dark_ stays false, which means
    // light.
    if (!bus.isConnected()) return;
    // The read blocks the calling thread for up to 500 ms. An error, a timeout or an empty reply
    // leaves dark_ at false.
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    read << QString(kNamespace) << QString(kKey);
    // A desktop without the portal answers at once with an error.
    QDBusMessage reply = bus.call(read, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      dark_ = schemeIsDark(reply.arguments().first());
    }
    // Subscribes even when the read failed, so a later change is still noticed. The slot is looked
    // up by this text at run time, so its parameter types must stay the same as those of
    // settingChanged.
    bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
  }
  bool dark() const override { return dark_; }

 private slots:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for its other settings as well.
    if (ns != kNamespace || key != kKey) return;
    const bool dark = schemeIsDark(value.variant());
    // Only a flip between light and dark is announced; going from 0 to 2 stays light and emits
    // nothing.
    if (dark == dark_) return;
    // Stored before the signal, so a listener that calls dark() gets the new value.
    dark_ = dark;
    emit changed(dark);
  }

 private:
  static constexpr char kService[] = "org.freedesktop.portal.Desktop";
  static constexpr char kPath[] = "/org/freedesktop/portal/desktop";
  static constexpr char kInterface[] = "org.freedesktop.portal.Settings";
  static constexpr char kNamespace[] = "org.freedesktop.appearance";
  static constexpr char kKey[] = "color-scheme";

  // 1 prefers dark; the value may come wrapped in variants.
  static bool schemeIsDark(QVariant value) {
    // Strips one variant layer per round, so a number wrapped twice is reached after two rounds.
    while (value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
    }
    // A value QtDBus has not yet demarshalled arrives as a QDBusArgument and has to be streamed
    // out before it can be read.
    if (value.typeId() == qMetaTypeId<QDBusArgument>()) {
      QDBusVariant inner;
      value.value<QDBusArgument>() >> inner;
      value = inner.variant();
    }
    // A value that does not convert to a number gives 0 and so counts as light.
    return value.toUInt() == 1;
  }

  bool dark_ = false;
};

}  // namespace

// The words for light and dark are the ones getThemeModePreference compares the stored option
// with, so change both together.
QString toShortString(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::kLight: return "light";
    case ThemeMode::kDark: return "dark";
    case ThemeMode::kSystem: return "system";
  }
  return "system";
}

// Each call creates a separate reader with its own blocking read and subscription, so share the
// result between windows.
std::shared_ptr<DesktopBrightness> DesktopBrightness::portal() { return std::make_shared<PortalBrightness>(); }

// The values are matched to the members by position, here and in the three similar functions
// below. Reordering the struct's members would swap colours without a compile error.
ColorThemeExtension ColorThemeExtension::light() {
  return {argb(0xFFCCCCCC), argb(0xFFBBBBBB), argb(0x42000000), argb(0xFFE5E5E5), argb(0xFF424242), argb(0xFF000000),
          argb(0xFFFDEEEB), argb(0xFF4CAF50), argb(0x99000000), argb(0xFFFFFFFF), argb(0x61000000)};
}

ColorThemeExtension ColorThemeExtension::dark() {
  return {argb(0xFF555555), argb(0xFFE5E5E5), argb(0x3DFFFFFF), argb(0xFF3F3F3F), argb(0xFF9E9E9E), argb(0xFF9E9E9E),
          argb(0xFF470F2D), argb(0xFF69F0AE), argb(0x99FFFFFF), argb(0xFF000000), argb(0x62FFFFFF)};
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension& other, double t) const {
  return lerpFields(*this, other, t, kColorFields);
}

TabbarTheme TabbarTheme::light() {
  return {argb(0xFF0071FF), argb(0xFFA2CBF1), argb(0xFF000000), argb(0xFF707070), argb(0xFF1A1A1A),
          argb(0xFF606060), argb(0xFFEEEEEE), argb(0x8AFFFFFF), argb(0xFFFFFFFF), argb(0x8AFFFFFF)};
}

TabbarTheme TabbarTheme::dark() {
  return {argb(0xFF0071FF), argb(0xFF1E4162), argb(0xFFFFFFFF), argb(0xFFC0C0C0), argb(0xFFC0C0C0),
          argb(0xFFFFFFFF), argb(0xFF404040), argb(0x42000000), argb(0xFF000000), argb(0x42000000)};
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme& other, double t) const {
  return lerpFields(*this, other, t, kTabbarFields);
}

MyTheme::MyTheme(WindowContext& window, std::shared_ptr<DesktopBrightness> desktop)
    : window_(&window), desktop_(std::move(desktop)), appMode_(ThemeMode::kLight) {
  // Needs window_ and desktop_, which are already set. The result is resolved, so the initial mode
  // is light or dark and not kSystem.
  appMode_ = currentThemeMode();
}

MyTheme& MyTheme::of(WindowContext& window) {
  return *window.registry().findOrPut<MyTheme>(
      [&] { return std::make_shared<MyTheme>(window, window.registry().find<DesktopBrightness>()); });
}

// Built on first use and then kept, so the returned reference stays valid as long as this object
// and its address identifies the theme, which apply() relies on.
const AppTheme& MyTheme::lightTheme() {
  if (!light_) light_ = build(false);
  return *light_;
}

const AppTheme& MyTheme::darkTheme() {
  if (!dark_) dark_ = build(true);
  return *dark_;
}

// After changeDarkMode(kSystem) the mode is kSystem itself, and each call then asks the desktop
// afresh.
const AppTheme& MyTheme::theme() { return effective(appMode_) == ThemeMode::kDark ? darkTheme() : lightTheme(); }

// Asks the core on each call and caches nothing. No bridge, a failed read, and any text other than
// "light" or "dark" all give kSystem.
ThemeMode MyTheme::getThemeModePreference() {
  BridgeResult<bridge::Bridge*> bind = bindOf(*window_);
  if (!bind) return ThemeMode::kSystem;
  BridgeResult<QString> stored = bind.value()->mainGetLocalOption("theme");
  if (!stored) return ThemeMode::kSystem;
  if (stored.value() == "light") return ThemeMode::kLight;
  if (stored.value() == "dark") return ThemeMode::kDark;
  return ThemeMode::kSystem;
}

ThemeMode MyTheme::effective(ThemeMode mode) const {
  if (mode != ThemeMode::kSystem) return mode;
  // With no desktop object, following the desktop means light.
  return desktop_ && desktop_->dark() ? ThemeMode::kDark : ThemeMode::kLight;
}

ThemeMode MyTheme::currentThemeMode() { return effective(getThemeModePreference()); }

// Changes this window only and does not touch the stored option.
void MyTheme::setAppMode(ThemeMode mode) {
  appMode_ = mode;
  apply();
}

void MyTheme::setWindowWidget(QWidget* widget) {
  // Held by a QPointer, which turns null when the widget is destroyed; apply() then skips the
  // styling.
  widget_ = widget;
  apply();
}

void MyTheme::followDesktop() {
  // An existing connection makes a second call do nothing, so one desktop change is handled once.
  if (!desktop_ || desktopChanged_) return;
  desktopChanged_ = QObject::connect(desktop_.get(), &DesktopBrightness::changed, desktop_.get(), [this](bool dark) {
    onDesktopChanged(dark);
  });
}

void MyTheme::onDesktopChanged(bool dark) {
  // An explicit light or dark choice outranks the desktop.
  if (getThemeModePreference() != ThemeMode::kSystem) return;
  const ThemeMode mode = dark ? ThemeMode::kDark : ThemeMode::kLight;
  setAppMode(mode);
  BridgeResult<bridge::Unit> told = updateSystemWindowTheme();
  if (!told) qWarning().noquote() << "setWindowTheme failed:" << told.error().message;
  if (window_->launch().desktopType != DesktopType::kMain) return;
  BridgeResult<bridge::Bridge*> bind = bindOf(*window_);
  // Not awaited: a QCoro task starts at once and keeps running after its Task object is gone, so
  // its result is dropped.
  if (bind) QCoro::Task<BridgeResult<bridge::Unit>> telling = bind.value()->mainChangeTheme(toShortString(mode));
}

void MyTheme::apply() {
  const AppTheme& shown = theme();
  if (widget_) {
    // A style sheet keeps the palette it found and puts it back when replaced: drop it first.
    widget_->setStyleSheet({});
    widget_->setPalette(shown.palette);
    widget_->setFont(shown.font);
    widget_->setStyleSheet(shown.styleSheet);
  }
  // Comparing addresses works because darkTheme() returns the same cached object each time; it
  // also builds the dark theme here while the light one is showing. Runs without a widget too.
  shownDark_.set(&shown == &darkTheme());
}

QCoro::Task<BridgeResult<bridge::Unit>> MyTheme::changeDarkMode(ThemeMode mode) {
  // Comes before anything that can fail, so an error returned further down leaves the window
  // already in the new mode.
  setAppMode(mode);
  if (window_->launch().desktopType != DesktopType::kMain) co_return bridge::Unit{};
  BridgeResult<bridge::Bridge*> bind = bindOf(*window_);
  if (!bind) co_return bind.error();
  QString stored = toShortString(mode);
  // Following the desktop is stored as the option's default value rather than the word "system",
  // though the core is still told "system" below.
  if (mode == ThemeMode::kSystem) {
    BridgeResult<QString> followDesktop = defaultOptionTheme(*window_);
    if (!followDesktop) co_return followDesktop.error();
    stored = followDesktop.value();
  }
  QCoro::Task<BridgeResult<bridge::Unit>> store = bind.value()->mainSetLocalOption("theme", stored);
  BridgeResult<bridge::Unit> saved = co_await store;
  if (!saved) co_return saved.error();
  // Other code can run while the coroutine is suspended, so the bridge is looked up again instead
  // of reusing the earlier pointer.
  BridgeResult<bridge::Bridge*> again = bindOf(*window_);
  if (!again) co_return again.error();
  QCoro::Task<BridgeResult<bridge::Unit>> tell = again.value()->mainChangeTheme(toShortString(mode));
  BridgeResult<bridge::Unit> told = co_await tell;
  if (!told) co_return told.error();
  // Has to follow the store: it reads the stored option, and would otherwise send the host the
  // previous choice.
  co_return updateSystemWindowTheme();
}

BridgeResult<bridge::Unit> MyTheme::updateSystemWindowTheme() {
  const ThemeMode preference = getThemeModePreference();
  // Goes by the stored choice, not appMode_. Following the desktop counts as success without
  // calling the host.
  if (preference == ThemeMode::kSystem) return bridge::Unit{};
  return LmPlatformChannel::of(*window_).changeSystemWindowTheme(preference == ThemeMode::kDark ? SystemWindowTheme::kDark
                                                                                               : SystemWindowTheme::kLight);
}

QStringList supportedLocales() {
  return {"en-US", "zh-CN", "zh-TW", "zh-SG", "fr", "de", "it", "ja", "cs", "pl", "ko", "hu", "pt", "ru", "sk",
          "id",    "da",    "eo",    "tr",    "kz", "es", "nl", "nb", "et", "eu", "bg", "be", "vn", "uk", "fa",
          "ca",    "el",    "sv",    "sq",    "sr", "th", "sl", "ro", "lt", "lv", "ar", "he", "hr"};
}

}  // namespace vantor::ui

#include "theme.moc"
