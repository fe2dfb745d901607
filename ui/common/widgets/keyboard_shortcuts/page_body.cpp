#include "ui/common/widgets/keyboard_shortcuts/page_body.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/info_tooltip_icon.h"
#include "ui/common/widgets/keyboard_shortcuts/display.h"
#include "ui/common/widgets/keyboard_shortcuts/recording_dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/shortcut_model.h"

namespace vantor::ui {
namespace {

constexpr int kIndent = 16;
constexpr int kButtonSize = 28;

QColor hintColor(const QWidget& widget) { return widget.palette().color(QPalette::PlaceholderText); }

QLabel* textLabel(const QString& text, const QColor& color, int pixelSize, QFont::Weight weight) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
  return label;
}

QFrame* divider(const QColor& color, int thickness) {
  auto* line = new QFrame;
  line->setFixedHeight(thickness);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(color)));
  return line;
}

QToolButton* iconButton(const QString& icon, const QString& tooltip, const QColor& color, const QString& name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setFixedSize(kButtonSize, kButtonSize);
  button->setIcon(QIcon(svgPixmap(icon, QSize(16, 16), svgColor(color))));
  button->setToolTip(tooltip);
  return button;
}

}  // namespace

KeyboardShortcutsPageBody::KeyboardShortcutsPageBody(WindowContext& window, Options options, QWidget* parent)
    : QScrollArea(parent), window_(&window), options_(std::move(options)) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content_ = new QVBoxLayout(content);
  content_->setContentsMargins(20, 16, 20, 16);
  content_->setSpacing(0);
  if (options_.header) content_->addWidget(options_.header);
  content_->addStretch(1);
  setWidget(content);
  rebuild();
}

QWidget* KeyboardShortcutsPageBody::rowFor(const QString& actionId) const {
  return body_ ? body_->findChild<QWidget*>("shortcutRow:" + actionId) : nullptr;
}

void KeyboardShortcutsPageBody::rebuild() {
  // A rebuild may come from a button of the old list: it goes once the event is done.
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget;
  auto* list = new QVBoxLayout(body_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(4);
  const bool enabled = ShortcutModel::isEnabled(*window_);
  if (options_.showToggles) {
    list->addWidget(toggleRow("Enable keyboard shortcuts in remote session", enabled,
                              [this](bool on) { QCoro::Task<> setting = setEnabled(on); }));
    if (enabled) {
      auto* help = new InfoTooltipIcon(translated(*window_, "shortcut-passthrough-tip"), hintColor(*this));
      help->setObjectName("passThroughHelp");
      list->addWidget(toggleRow("Pass-through to remote", ShortcutModel::isPassThrough(*window_),
                                [this](bool on) { QCoro::Task<> setting = setPassThrough(on); }, help));
    }
  }
  QLabel* description =
      textLabel(translated(*window_, "shortcut-page-description"), hintColor(*this), MyTheme::kBody, QFont::Normal);
  description->setObjectName("description");
  description->setWordWrap(true);
  description->setContentsMargins(0, 4, 0, 8);
  list->addWidget(description);
  if (enabled) {
    for (const KeyboardShortcutActionGroup& group :
         filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities())) {
      buildGroup(list, group);
    }
  }
  content_->insertWidget(options_.header ? 1 : 0, body_);
  body_->show();
}

QWidget* KeyboardShortcutsPageBody::toggleRow(const QString& label, bool on, std::function<void(bool)> set,
                                              QWidget* trailing) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  auto* box = new QCheckBox(translated(*window_, label));
  box->setObjectName(label);
  box->setChecked(on);
  connect(box, &QCheckBox::toggled, this, std::move(set));
  line->addWidget(box);
  if (trailing) line->addWidget(trailing);
  line->addStretch(1);
  return row;
}

void KeyboardShortcutsPageBody::buildGroup(QVBoxLayout* list, const KeyboardShortcutActionGroup& group) {
  list->addWidget(buildHeading(group.label, false, 0));
  for (const KeyboardShortcutActionGroupChild& child : group.children) {
    if (const auto* entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
      list->addWidget(buildRow(*entry, 1));
    } else {
      buildSubgroup(list, std::get<KeyboardShortcutActionSubgroup>(child));
    }
  }
}

void KeyboardShortcutsPageBody::buildSubgroup(QVBoxLayout* list, const KeyboardShortcutActionSubgroup& subgroup) {
  list->addWidget(buildHeading(subgroup.label, true, 1));
  for (const KeyboardShortcutActionEntry& entry : subgroup.entries) list->addWidget(buildRow(entry, 2));
}

QWidget* KeyboardShortcutsPageBody::buildHeading(const QString& label, bool subgroup, int indent) {
  auto* heading = new QWidget;
  auto* column = new QVBoxLayout(heading);
  column->setContentsMargins(indent * kIndent, subgroup ? 8 : 16, 0, 4);
  column->setSpacing(4);
  const QColor color = subgroup ? hintColor(*this) : MyTheme::of(*window_).theme().accent;
  column->addWidget(textLabel(translated(*window_, label), color, subgroup ? MyTheme::kBody : MyTheme::kLabel,
                              subgroup ? QFont::Medium : QFont::DemiBold));
  column->addWidget(divider(MyTheme::of(*window_).color().border, subgroup ? 1 : 2));
  return heading;
}

QWidget* KeyboardShortcutsPageBody::buildRow(const KeyboardShortcutActionEntry& entry, int indent) {
  const std::optional<QString> combo = ShortcutDisplay::formatFor(*window_, entry.actionId, false);
  auto* row = new QWidget;
  row->setObjectName("shortcutRow:" + entry.actionId);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(indent * kIndent, options_.compact ? 0 : 6, 0, options_.compact ? 0 : 6);
  const QColor text = palette().color(QPalette::WindowText);

  QLabel* title = textLabel(translated(*window_, entry.label), text, MyTheme::kBody, QFont::Normal);
  title->setObjectName("label");
  QLabel* shown = textLabel(combo.value_or(QStringLiteral("—")), combo ? text : hintColor(*this), MyTheme::kBody,
                            QFont::Normal);
  shown->setObjectName("combo");
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(MyTheme::kBody);
  shown->setFont(mono);
  if (options_.compact) {
    line->addWidget(title, 5);
    line->addWidget(shown, 4);
  } else {
    auto* titles = new QVBoxLayout;
    titles->addWidget(title);
    titles->addWidget(shown);
    line->addLayout(titles, 1);
  }

  QToolButton* edit = iconButton(":/assets/edit.svg", options_.editTooltip.value_or(translated(*window_, "Edit")),
                                 text, "edit");
  connect(edit, &QToolButton::clicked, this, [this, entry] { QCoro::Task<> editing = onEdit(entry); });
  line->addWidget(edit);
  if (combo) {
    QToolButton* clear = iconButton(":/assets/close.svg", translated(*window_, "Clear"), text, "clear");
    connect(clear, &QToolButton::clicked, this, [this, entry] { QCoro::Task<> clearing = onClear(entry); });
    line->addWidget(clear);
  } else {
    line->addSpacing(kButtonSize + line->spacing());
  }
  return row;
}

QJsonObject KeyboardShortcutsPageBody::readJson() {
  QJsonObject object = readShortcutOption(*window_);
  if (object.value("bindings").isNull() || object.value("bindings").isUndefined()) object.insert("bindings", QJsonArray());
  if (object.value("enabled").isNull() || object.value("enabled").isUndefined()) object.insert("enabled", false);
  return object;
}

QCoro::Task<> KeyboardShortcutsPageBody::writeJson(QJsonObject object) {
  return rebuildAfter(writeShortcutOption(*window_, std::move(object)));
}

QCoro::Task<> KeyboardShortcutsPageBody::rebuildAfter(QCoro::Task<bridge::BridgeResult<bridge::Unit>> writing) {
  QPointer<KeyboardShortcutsPageBody> self = this;
  const bridge::BridgeResult<bridge::Unit> written = co_await writing;
  if (!written) qWarning().noquote() << "keyboard shortcuts not stored:" << written.error().message;
  if (self) self->rebuild();
}

QCoro::Task<> KeyboardShortcutsPageBody::setBinding(QString actionId, std::optional<QJsonObject> binding,
                                                    std::optional<QString> clearActionId) {
  QJsonObject object = readJson();
  QList<QJsonObject> bindings = shortcutBindingMapsFrom(object.value("bindings"));
  bindings.removeIf([&](const QJsonObject& stored) {
    const QString action = stored.value("action").toString();
    return action == actionId || (clearActionId && action == *clearActionId);
  });
  if (binding) bindings.append(*binding);
  object.insert("bindings", shortcutBindingsArray(bindings));
  QCoro::Task<> writing = writeJson(std::move(object));
  co_await writing;
}

QCoro::Task<> KeyboardShortcutsPageBody::onEdit(KeyboardShortcutActionEntry entry) {
  QPointer<KeyboardShortcutsPageBody> self = this;
  const QList<QJsonObject> existing = shortcutBindingMapsFrom(readJson().value("bindings"));
  QCoro::Task<std::optional<RecordingResult>> recording =
      showRecordingDialog(*window_, entry.actionId, translated(*window_, entry.label),
                          [self](const QString& id) { return self ? self->labelFor(id) : id; }, existing, this);
  const std::optional<RecordingResult> recorded = co_await recording;
  if (!self || !recorded) co_return;
  QCoro::Task<> storing = self->setBinding(entry.actionId, recorded->binding, recorded->conflictActionId);
  co_await storing;
}

QCoro::Task<> KeyboardShortcutsPageBody::onClear(KeyboardShortcutActionEntry entry) {
  return setBinding(entry.actionId, std::nullopt, std::nullopt);
}

QCoro::Task<> KeyboardShortcutsPageBody::setEnabled(bool on) {
  return rebuildAfter(ShortcutModel::setEnabled(*window_, on));
}

QCoro::Task<> KeyboardShortcutsPageBody::setPassThrough(bool on) {
  return rebuildAfter(ShortcutModel::setPassThrough(*window_, on));
}

QCoro::Task<> KeyboardShortcutsPageBody::resetToDefaultsWithConfirm() {
  QPointer<KeyboardShortcutsPageBody> self = this;
  WindowContext& window = *window_;
  OverlayDialogManager::Builder builder = [&window](DialogHandle handle) -> QWidget* {
    auto* text = new QLabel(translated(window, "shortcut-reset-confirm-tip"));
    text->setWordWrap(true);
    const auto cancel = [close = handle.close] { close(false); };
    const auto confirm = [close = handle.close] { close(true); };
    CustomAlertDialog::Options options;
    options.title = translated(window, "Reset to defaults");
    options.content = text;
    options.actions = {dialogButton(window, "Cancel", cancel, DialogButtonOptions::outlined()),
                       dialogButton(window, "OK", confirm)};
    options.onSubmit = confirm;
    options.onCancel = cancel;
    return new CustomAlertDialog(std::move(options), handle.parent);
  };
  QCoro::Task<BridgeResult<QVariant>> asking = OverlayDialogManager::of(window).show(std::move(builder));
  const BridgeResult<QVariant> answer = co_await asking;
  if (!self || !answer.ok() || !answer.value().toBool()) co_return;
  QCoro::Task<> resetting = self->resetToDefaults();
  co_await resetting;
}

QCoro::Task<> KeyboardShortcutsPageBody::resetToDefaults() {
  QJsonObject object = readJson();
  object.insert("bindings", shortcutBindingsArray(ShortcutModel::platformDefaultBindings(*window_)));
  QCoro::Task<> writing = writeJson(std::move(object));
  co_await writing;
}

QString KeyboardShortcutsPageBody::labelFor(const QString& actionId) {
  for (const KeyboardShortcutActionEntry& entry : allActionEntries(kKeyboardShortcutActionGroups())) {
    if (entry.actionId == actionId) return translated(*window_, entry.label);
  }
  return actionId;
}

}  // namespace vantor::ui
