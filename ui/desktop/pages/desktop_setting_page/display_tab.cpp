#include "ui/desktop/pages/desktop_setting_page/display_tab.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "ui/common/name_colors.h"
#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

constexpr char kTerminalClipboard[] = "allow-terminal-clipboard-write";

bool says(BridgeResult<bool> answer) { return answer.ok() && answer.value(); }

QString userDefault(WindowContext& window, const QString& key) {
  bridge::Bridge* core = window.bridge();
  if (!core) return {};
  const BridgeResult<QString> value = core->mainGetUserDefaultOption(key);
  return value ? value.value() : QString();
}

QCoro::Task<> setUserDefault(WindowContext& window, QString key, QString value) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetUserDefaultOption(key, value);
  const BridgeResult<bridge::Unit> written = co_await writing;
  if (!written) qWarning().noquote() << "setting the default" << key << "failed:" << written.error().message;
}

// A row of the other defaults: the box and its label; a tap on either writes the opposite.
class DefaultRow : public QWidget {
 public:
  DefaultRow(WindowContext& window, const OtherDefaultSetting& setting, std::function<void()> redraw)
      : window_(window), key_(setting.key), redraw_(std::move(redraw)) {
    setObjectName(key_);
    readOnly_ = isOtherDefaultSettingReadOnly(window, key_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    box_ = new QCheckBox;
    box_->setChecked(getOtherDefaultSettingOption(window, key_));
    box_->setEnabled(!readOnly_);
    const QString text = translated(window, setting.label);
    box_->setAccessibleName(text);
    row->addWidget(box_);
    auto* label = new QLabel(text);
    if (std::optional<QColor> dimmed = disabledTextColor(window, !readOnly_)) {
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, *dimmed);
      label->setPalette(palette);
    }
    row->addWidget(label, 1);
    connect(box_, &QCheckBox::clicked, this, [this](bool ticked) { write(ticked); });
  }
  QCheckBox* box() const { return box_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!readOnly_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      write(!box_->isChecked());
      return;
    }
    QWidget::mouseReleaseEvent(event);
  }

 private:
  void write(bool on) {
    spawnTask([window = &window_, key = key_, on, redraw = redraw_]() -> QCoro::Task<> {
      QCoro::Task<> writing = setOtherDefaultSettingOption(*window, key, on);
      co_await writing;
      redraw();
    });
  }

  WindowContext& window_;
  QString key_;
  std::function<void()> redraw_;
  bool readOnly_ = false;
  QCheckBox* box_;
};

}  // namespace

const OtherDefaultSetting kOtherDefaultSettings[20] = {
    {"View Mode", "view_only"},
    {"show_monitors_tip", "show_monitors_toolbar"},
    {"Collapse toolbar", "collapse_toolbar"},
    {"Show remote cursor", "show_remote_cursor"},
    {"Follow remote cursor", "follow_remote_cursor"},
    {"Follow remote window focus", "follow_remote_window"},
    {"Zoom cursor", "zoom-cursor"},
    {"Show quality monitor", "show_quality_monitor"},
    {"Mute", "disable_audio"},
    {"Enable file copy and paste", "enable-file-copy-paste"},
    {"Disable clipboard", "disable_clipboard"},
    {"Lock after session end", "lock_after_session_end"},
    {"Privacy mode", "privacy_mode"},
    {"True color (4:4:4)", "i444"},
    {"Reverse mouse wheel", "reverse_mouse_wheel"},
    {"swap-left-right-mouse", "swap-left-right-mouse"},
    {"Show displays as individual windows", "displays_as_individual_windows"},
    {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
    {"Keep terminal sessions on disconnect", "terminal-persistent"},
    {"Allow terminal apps to copy to clipboard", kTerminalClipboard},
};

bool getOtherDefaultSettingOption(WindowContext& window, const QString& key) {
  if (key == kTerminalClipboard) {
    bridge::Bridge* core = window.bridge();
    const BridgeResult<QString> value = core ? core->mainGetLocalOption(key) : BridgeResult<QString>(QString());
    return value && value.value() == "Y";
  }
  return userDefault(window, key) == "Y";
}

bool isOtherDefaultSettingReadOnly(WindowContext& window, const QString& key) {
  if (says(isOptionFixed(window, key))) return true;
  bridge::Bridge* core = window.bridge();
  return key == kTerminalClipboard && core && says(core->isDisableSettings());
}

QCoro::Task<> setOtherDefaultSettingOption(WindowContext& window, QString key, bool on) {
  if (key == kTerminalClipboard) {
    bridge::Bridge* core = window.bridge();
    if (!core) co_return;
    QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetLocalOption(key, on ? "Y" : "N");
    co_await writing;
    co_return;
  }
  QString value = "Y";
  if (!on) value = key == "enable-file-copy-paste" || says(isCustomClient(window)) ? "N" : "";
  QCoro::Task<> writing = setUserDefault(window, key, value);
  co_await writing;
}

DisplayTab::DisplayTab(WindowContext& window, QWidget* parent) : RebuiltTab(parent), window_(window) {
  setObjectName("settingsTab.display");
  build();
}

DisplayTab::~DisplayTab() { *alive_ = false; }

void DisplayTab::build() {
  const int scrolled = widget() ? verticalScrollBar()->value() : 0;
  // Their writes may still be on the way: the new sliders show what the old ones held.
  keepTrackpadSpeed_ = trackpad_ && trackpad_->flush();
  std::optional<std::pair<double, double>> quality;
  if (quality_ && quality_->flush()) quality.emplace(quality_->quality(), quality_->fps());
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 15);
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;

  layout->addWidget(radioCard("Default View Style", "view_style",
                              {{"original", "Scale original"}, {"adaptive", "Scale adaptive"}}));

  QWidget* thickness = nullptr;
  if (userDefault(window_, "scroll_style") == "scrolledge") {
    bool number = false;
    const double stored = userDefault(window_, "edge-scroll-edge-thickness").toDouble(&number);
    const bool fixed = says(isOptionFixed(window_, "edge-scroll-edge-thickness"));
    const auto store = [this, window, alive](double t) {
      spawnTask([this, window, alive, t]() -> QCoro::Task<> {
        QCoro::Task<> writing = setUserDefault(*window, "edge-scroll-edge-thickness", QString::number(std::lround(t)));
        co_await writing;
        if (!alive.expired()) rebuild();
      });
    };
    // A drag stores once, when the thumb is let go: the redraw after a store replaces the slider,
    // which would end the drag. Keys and clicks on the track store each step.
    auto self = std::make_shared<QPointer<EdgeThicknessControl>>();
    std::function<void(double)> onChanged;
    if (!fixed) {
      onChanged = [self, store](double t) {
        if (*self && !(*self)->isSliderDown()) store(t);
      };
    }
    auto* slider = new EdgeThicknessControl(window_, number && std::isfinite(stored) ? stored : 100, onChanged);
    *self = slider;
    if (!fixed) connect(slider, &QSlider::sliderReleased, slider, [slider, store] { store(slider->value()); });
    thickness = slider;
  }
  layout->addWidget(radioCard("Default Scroll Style", "scroll_style",
                              {{"scrollauto", "ScrollAuto"}, {"scrollbar", "Scrollbar"}, {"scrolledge", "ScrollEdge"}},
                              thickness));
  CustomImageQualityControl* custom =
      userDefault(window_, "image_quality") == "custom" ? customImageQualitySetting(window_, nullptr, quality) : nullptr;
  quality_ = custom;
  layout->addWidget(radioCard("Default Image Quality", "image_quality",
                              {{"best", "Good image quality"}, {"balanced", "Balanced"}, {"low", "Optimize reaction time"},
                               {"custom", "Custom"}},
                              custom));
  layout->addWidget(codecCard());
  layout->addWidget(trackpadCard());
  if (QWidget* privacy = privacyModeCard()) layout->addWidget(privacy);
  layout->addWidget(otherCard());
  layout->addStretch(1);
  settings::setTabContent(*this, column);
  verticalScrollBar()->setValue(scrolled);
}

QWidget* DisplayTab::radioCard(const QString& title, const QString& key,
                               const std::vector<std::pair<QString, QString>>& choices, QWidget* below) {
  const QString current = userDefault(window_, key);
  const bool fixed = says(isOptionFixed(window_, key));
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;
  std::function<void(QString)> choose;
  if (!fixed) {
    choose = [this, window, alive, key](QString value) {
      spawnTask([this, window, alive, key, value]() -> QCoro::Task<> {
        QCoro::Task<> writing = setUserDefault(*window, key, value);
        co_await writing;
        if (!alive.expired()) rebuild();
      });
    };
  }
  std::vector<QWidget*> rows;
  for (const auto& [value, label] : choices) rows.push_back(new settings::Radio(window_, value, current, label, choose));
  if (below) rows.push_back(below);
  QWidget* card = settings::card(window_, title, rows);
  card->setObjectName(key);
  return card;
}

QWidget* DisplayTab::codecCard() {
  std::vector<std::pair<QString, QString>> codecs{{"auto", "Auto"}, {"vp8", "VP8"}, {"vp9", "VP9"}, {"av1", "AV1"}};
  bridge::Bridge* core = window_.bridge();
  const BridgeResult<QString> answer = core ? core->mainSupportedHwdecodings() : BridgeResult<QString>(QString());
  QJsonParseError error;
  const QJsonDocument parsed = QJsonDocument::fromJson(answer ? answer.value().toUtf8() : QByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
    qDebug().noquote() << "failed to parse supported hwdecodings, err=" + error.errorString();
  } else {
    const QJsonObject hardware = parsed.object();
    if (hardware.value("h264").toBool()) codecs.push_back({"h264", "H264"});
    if (hardware.value("h265").toBool()) codecs.push_back({"h265", "H265"});
  }
  return radioCard("Default Codec", "codec-preference", codecs);
}

QWidget* DisplayTab::trackpadCard() {
  if (!keepTrackpadSpeed_) {
    bool number = false;
    const int stored = userDefault(window_, "trackpad-speed").toInt(&number);
    trackpadSpeed_ = number ? stored : 100;
  }
  // Also heard as the control goes with the tab, maybe with its window.
  QPointer<WindowContext> window(&window_);
  TrackpadSpeedControl::Callbacks callbacks;
  callbacks.onDebouncer = [window](int speed) {
    if (!window) return;
    spawnTask([window, speed]() -> QCoro::Task<> {
      if (!window) co_return;
      QCoro::Task<> writing = setUserDefault(*window, "trackpad-speed", QString::number(speed));
      co_await writing;
    });
  };
  auto* control = new TrackpadSpeedControl(window_, trackpadSpeed_, callbacks);
  trackpad_ = control;
  return settings::card(window_, "Default trackpad speed", {control});
}

QWidget* DisplayTab::privacyModeCard() {
  bridge::Bridge* core = window_.bridge();
  if (!core) return nullptr;
  const BridgeResult<QString> answer = core->mainSupportedPrivacyModeImpls();
  QJsonParseError error;
  const QJsonDocument parsed = QJsonDocument::fromJson(answer ? answer.value().toUtf8() : QByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !parsed.isArray()) {
    qDebug().noquote() << "failed to parse supported privacy mode impls, err=" + error.errorString();
    return nullptr;
  }
  const QJsonArray impls = parsed.array();
  if (impls.size() < 2) return nullptr;
  const BridgeResult<QString> stored = core->mainGetOptionSync("privacy-mode-impl-key");
  QString current = stored ? stored.value() : QString();
  if (current.isEmpty()) {
    const BridgeResult<QString> fallback = core->mainDefaultPrivacyModeImpl();
    current = fallback ? fallback.value() : QString();
  }
  WindowContext* window = &window_;
  std::weak_ptr<bool> alive = alive_;
  const auto choose = [this, window, alive](QString key) {
    spawnTask([this, window, alive, key]() -> QCoro::Task<> {
      bridge::Bridge* core = window->bridge();
      if (!core) co_return;
      QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetOption("privacy-mode-impl-key", key);
      co_await writing;
      if (!alive.expired()) rebuild();
    });
  };
  std::vector<QWidget*> rows;
  for (const QJsonValue& entry : impls) {
    const QJsonArray pair = entry.toArray();
    rows.push_back(new settings::Radio(window_, pair.at(0).toString(), current, pair.at(1).toString(), choose));
  }
  return settings::card(window_, "Privacy mode", rows);
}

QWidget* DisplayTab::otherCard() {
  QPointer<DisplayTab> self(this);
  const auto redraw = [self] {
    if (self) self->rebuild();
  };
  std::vector<QWidget*> rows;
  for (const OtherDefaultSetting& setting : kOtherDefaultSettings) rows.push_back(new DefaultRow(window_, setting, redraw));
  return settings::card(window_, "Other Default Options", rows);
}

}  // namespace vantor::ui
