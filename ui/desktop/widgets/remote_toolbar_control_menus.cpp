#include "ui/desktop/widgets/remote_toolbar_control_menus.h"

#include <QActionGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/keyboard_shortcuts/display.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/common/widgets/toolbar_controls.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/desktop/widgets/remote_toolbar_menu_items.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

constexpr int kAudioInputLabelWidth = 250;
const QColor kRed(0xFF, 0x52, 0x52);

QString tr(WindowContext& window, const QString& key) { return translated(window, key); }

bool versionAtLeast(WindowContext& window, const QString& version, const QString& least) {
  if (version.isEmpty()) return false;
  const BridgeResult<int64_t> order = versionCmp(window, version, least);
  return order && order.value() >= 0;
}

bool viewOnlyOf(FFI& ffi) { return !ffi.id().isEmpty() && ffi.ffiModel().peerStates(ffi.id()).viewOnly(); }

// The read-back of a toggle, or `chosen` when the core answers nothing.
QCoro::Task<bool> readBack(WindowContext& window, QUuid sessionId, QString option, bool chosen) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return chosen;
  const BridgeResult<std::optional<bool>> value = co_await core->sessionGetToggleOption(sessionId, option);
  co_return value && value.value() ? *value.value() : chosen;
}

QCoro::Task<> toggleViewOnly(std::weak_ptr<FFI> weak, bool chosen) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi || !ffi->window().bridge()) co_return;
  WindowContext& window = ffi->window();
  const QUuid sessionId = ffi->sessionId();
  ffi.reset();
  co_await window.bridge()->sessionToggleOption(sessionId, "view-only");
  const bool viewOnly = co_await readBack(window, sessionId, "view-only", chosen);
  ffi = weak.lock();
  if (!ffi) co_return;
  ffi->ffiModel().peerStates(ffi->id()).setViewOnly(viewOnly);
  ffi.reset();
  const bool cursor = co_await readBack(window, sessionId, "show-my-cursor", false);
  if ((ffi = weak.lock())) ffi->ffiModel().setShowMyCursor(cursor);
}

QCoro::Task<> toggleShowMyCursor(std::weak_ptr<FFI> weak, bool chosen) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi || !ffi->window().bridge()) co_return;
  WindowContext& window = ffi->window();
  const QUuid sessionId = ffi->sessionId();
  ffi.reset();
  co_await window.bridge()->sessionToggleOption(sessionId, "show-my-cursor");
  const bool cursor = co_await readBack(window, sessionId, "show-my-cursor", chosen);
  if (!(ffi = weak.lock())) co_return;
  ffi->ffiModel().setShowMyCursor(cursor);
  // Showing one's cursor to the peer's user is a view-only session.
  if (cursor && !viewOnlyOf(*ffi)) {
    ffi.reset();
    if (bridge::Bridge* core = window.bridge()) co_await core->sessionToggleOption(sessionId, "view-only");
    const bool viewOnly = co_await readBack(window, sessionId, "view-only", true);
    if ((ffi = weak.lock())) ffi->ffiModel().peerStates(ffi->id()).setViewOnly(viewOnly);
  }
}

QCoro::Task<> setKeyboardMode(std::weak_ptr<FFI> weak, QString mode) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi || !ffi->window().bridge()) co_return;
  WindowContext& window = ffi->window();
  const QUuid sessionId = ffi->sessionId();
  ffi.reset();
  co_await window.bridge()->sessionSetKeyboardMode(sessionId, mode);
  if ((ffi = weak.lock())) co_await ffi->inputModel().updateKeyboardMode();
}

QCoro::Task<> setInputSource(std::weak_ptr<FFI> weak, QString source) {
  std::shared_ptr<FFI> ffi = weak.lock();
  if (!ffi) co_return;
  std::shared_ptr<StateGlobal> state = ffi->window().registry().find<StateGlobal>();
  const QUuid sessionId = ffi->sessionId();
  ffi.reset();
  if (state) co_await state->setInputSource(sessionId, source);
  if (!(ffi = weak.lock())) co_return;
  ffi->inputModel().enterOrLeave(false);
  co_await ffi->ffiModel().checkDesktopKeyboardMode();
  if ((ffi = weak.lock())) co_await ffi->inputModel().updateKeyboardMode();
}

// The core's input sources as [id, label key] pairs; none (logged) for text that is not a list.
std::optional<std::vector<std::pair<QString, QString>>> inputSources(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    qDebug().noquote() << "Failed to decode " + text + ", " +
                              (error.error != QJsonParseError::NoError ? error.errorString() : QString("not a list"));
    return std::nullopt;
  }
  std::vector<std::pair<QString, QString>> sources;
  for (const QJsonValue& item : document.array()) {
    const QJsonArray pair = item.toArray();
    if (pair.size() >= 2 && pair[0].isString() && pair[1].isString())
      sources.emplace_back(pair[0].toString(), pair[1].toString());
  }
  return sources;
}

std::vector<QString> keyboardModeCandidates(FFI& ffi, const QString& inputSource) {
  bridge::Bridge* core = ffi.window().bridge();
  const auto supported = [&](const QString& mode) {
    if (!core) return false;
    const BridgeResult<bool> answer = core->sessionIsKeyboardModeSupported(ffi.sessionId(), mode);
    return answer && answer.value();
  };
  std::vector<QString> candidates;
  if (inputSource == "Input source 2") {
    if (supported("map")) candidates.push_back("map");
    else if (supported("legacy")) candidates.push_back("legacy");
  } else {
    for (const QString mode : {"legacy", "map", "translate"})
      if (supported(mode)) candidates.push_back(mode);
  }
  if (ffi.ffiModel().pi().platformAdditions.value("is_wayland").toBool())
    std::erase_if(candidates, [](const QString& mode) { return mode != "map"; });
  return candidates;
}

void addMobileActions(QMenu& menu, const std::shared_ptr<FFI>& ffi) {
  WindowContext& window = ffi->window();
  const std::weak_ptr<FFI> weak = ffi;
  using Action = void (InputModel::*)();
  const std::vector<std::pair<const char*, Action>> actions{
      {"Back", &InputModel::onMobileBack},         {"Home", &InputModel::onMobileHome},
      {"Apps", &InputModel::onMobileApps},         {"Volume up", &InputModel::onMobileVolumeUp},
      {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower}};
  menu.addSeparator();
  for (const auto& [label, action] : actions) {
    addMenuButton(menu, weak, tr(window, label), [weak, action = action] {
      if (std::shared_ptr<FFI> session = weak.lock()) (session->inputModel().*action)();
    });
  }
}

void markCurrentKeyboardMode(QActionGroup* modes, WindowContext& window, QUuid sessionId) {
  bridge::Bridge* core = window.bridge();
  if (!core) return;
  [](QPointer<QActionGroup> group, QCoro::Task<BridgeResult<std::optional<QString>>> asking) -> QCoro::Task<> {
    const BridgeResult<std::optional<QString>> answer = co_await asking;
    if (!group) co_return;
    const QString mode = answer && answer.value() && !answer.value()->isEmpty() ? *answer.value() : QString("legacy");
    for (QAction* action : group->actions()) {
      if (action->data().toString() == mode) action->setChecked(true);
    }
  }(modes, core->sessionGetKeyboardMode(sessionId));
}

}  // namespace

QString labelWithShortcutHint(const QString& label, const std::optional<QString>& hint) {
  // A menu shows what follows the tab on the same line, apart from the label.
  return hint && !hint->isEmpty() ? label + '\t' + *hint : label;
}

void fillControlMenu(QMenu& menu, const ToolbarMenuContext& context, QWidget* page) {
  std::shared_ptr<FFI> ffi = context.ffi;
  if (!ffi) return;
  WindowContext& window = ffi->window();
  for (TTextMenu entry : toolbarControls(page, context.peerId, ffi)) {
    if (entry.divider) {
      menu.addSeparator();
      continue;
    }
    if (entry.actionId) entry.label = labelWithShortcutHint(entry.label, ShortcutDisplay::formatFor(window, *entry.actionId));
    addMenuButton(menu, ffi, entry);
  }
}

void fillKeyboardMenu(QMenu& menu, const ToolbarMenuContext& context) {
  std::shared_ptr<FFI> ffi = context.ffi;
  if (!ffi) return;
  WindowContext& window = ffi->window();
  bridge::Bridge* core = window.bridge();
  FfiModel& model = ffi->ffiModel();
  const PeerInfo& pi = model.pi();
  const std::weak_ptr<FFI> weak = ffi;
  const bool viewOnly = viewOnlyOf(*ffi);
  const bool keyboard = model.keyboard();
  const std::shared_ptr<StateGlobal> state = window.registry().find<StateGlobal>();
  const QString inputSource = state ? state->getInputSource() : QString();

  // Keyboard modes: shown at once with the input model's last reading, then checked again
  // with what the core answers for the session.
  QString current = ffi->inputModel().keyboardMode;
  if (current.isEmpty()) current = "legacy";
  auto* modes = new QActionGroup(&menu);
  markCurrentKeyboardMode(modes, window, ffi->sessionId());
  const std::map<QString, QString> labels{{"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};
  for (const QString& mode : keyboardModeCandidates(*ffi, inputSource)) {
    QString label = tr(window, labels.at(mode));
    if (mode == "translate") label += " beta";
    TRadioMenu<QString> entry{.child = label, .value = mode, .groupValue = current};
    if (!viewOnly) entry.onChanged = [weak](std::optional<QString> chosen) {
      if (chosen) setKeyboardMode(weak, *chosen);
    };
    addRdoMenuButton(menu, *modes, weak, entry)->setData(mode);
  }

  const QString localPlatform = getLocalPlatformForKBLayoutType(pi.platform);
  if (!localPlatform.isEmpty()) {
    menu.addSeparator();
    std::function<void()> choose;
    if (!viewOnly) choose = [&window, localPlatform, weak] {
      if (std::shared_ptr<FFI> session = weak.lock())
        showKBLayoutTypeChooser(window, localPlatform, session->dialogManager());
    };
    addMenuButton(menu, weak, tr(window, "Local keyboard type") + ": " + localKBLayoutType(window), choose,
                  [](QWidget* parent) -> QWidget* {
                    auto* icon = new QToolButton(parent);
                    icon->setAutoRaise(true);
                    icon->setIcon(QIcon(":/assets/settings.svg"));
                    icon->setEnabled(false);
                    return icon;
                  });
  }

  if (core) {
    const BridgeResult<QString> listed = core->mainSupportedInputSource();
    const auto sources = listed ? inputSources(listed.value()) : std::nullopt;
    if (sources && sources->size() > 1) {
      menu.addSeparator();
      auto* group = new QActionGroup(&menu);
      for (const auto& [id, labelKey] : *sources) {
        TRadioMenu<QString> entry{.child = tr(window, labelKey), .value = id, .groupValue = inputSource};
        if (!viewOnly) entry.onChanged = [weak](std::optional<QString> chosen) {
          if (chosen) setInputSource(weak, *chosen);
        };
        addRdoMenuButton(menu, *group, weak, entry);
      }
    }
  }

  menu.addSeparator();
  TToggleMenu viewMode{.child = tr(window, "View Mode"), .value = viewOnly};
  if (versionAtLeast(window, pi.version, "1.2.0") && keyboard)
    viewMode.onChanged = [weak](std::optional<bool> on) {
      if (on) toggleViewOnly(weak, *on);
    };
  addCkbMenuButton(menu, weak, viewMode);
  if (pi.platform == "Windows" || pi.platform == "Mac OS" || pi.platform == "Linux") {
    addCkbMenuButton(menu, weak,
                     {.child = tr(window, "Show my cursor"), .value = model.showMyCursor(),
                      .onChanged = [weak](std::optional<bool> on) {
                        if (on) toggleShowMyCursor(weak, *on);
                      }});
  }

  menu.addSeparator();
  const QList<TToggleMenu> toggles = toolbarKeyboardToggles(ffi);
  for (const TToggleMenu& toggle : toggles) addCkbMenuButton(menu, weak, toggle);
  if (!toggles.empty()) menu.addSeparator();

  if (keyboard) {
    std::function<void()> speed;
    if (!viewOnly) speed = [weak] {
      if (std::shared_ptr<FFI> session = weak.lock())
        trackpadSpeedDialog(session->window(), session->sessionId(), *session);
    };
    addMenuButton(menu, weak, tr(window, "Trackpad speed"), speed);
  }

  if (pi.platform == "Android" && versionAtLeast(window, pi.version, "1.2.7")) addMobileActions(menu, ffi);
}

namespace {

// The separator and "End call" closing the voice-call menu; the actions, so they can be moved.
std::vector<QPointer<QAction>> addEndCall(QMenu& menu, const std::weak_ptr<FFI>& weak, WindowContext& window,
                                          QUuid sessionId) {
  QAction* separator = menu.addSeparator();
  QAction* end = addMenuButton(menu, weak, tr(window, "End call"), [&window, sessionId] {
    if (bridge::Bridge* core = window.bridge()) core->sessionCloseVoiceCall(sessionId);
  });
  return {separator, end};
}

}  // namespace

void fillVoiceCallMenu(QMenu& menu, const ToolbarMenuContext& context) {
  std::shared_ptr<FFI> ffi = context.ffi;
  if (!ffi) return;
  WindowContext& window = ffi->window();
  const std::weak_ptr<FFI> weak = ffi;
  std::vector<QPointer<QAction>> ending = addEndCall(menu, weak, window, ffi->sessionId());
  // The core lists its devices asynchronously: they join the menu above "End call" when known,
  // also while it is open. The menu drops the connections of an action taken out of it, so the
  // closing entries are made again after the devices rather than moved.
  [](QPointer<QMenu> menu, std::vector<QPointer<QAction>> ending, std::weak_ptr<FFI> weak) -> QCoro::Task<> {
    std::shared_ptr<FFI> ffi = weak.lock();
    if (!ffi) co_return;
    // A pointer, not a reference: the entries' actions outlive this coroutine's frame.
    QPointer<WindowContext> window(&ffi->window());
    const QUuid sessionId = ffi->sessionId();
    ffi.reset();
    QCoro::Task<AudioInputList> loading = audioInputsForVoiceCall(*window);
    const AudioInputList inputs = co_await loading;
    if (!menu || !window || weak.expired() || inputs.devices.isEmpty()) co_return;
    for (const QPointer<QAction>& action : ending) {
      if (!action) co_return;  // the menu was filled again meanwhile
    }
    for (const QPointer<QAction>& action : ending) delete action.data();
    auto* group = new QActionGroup(menu);
    const QFontMetrics metrics(menu->font());
    for (const QString& device : inputs.devices) {
      addRdoMenuButton(*menu, *group, weak,
                       {.child = metrics.elidedText(device, Qt::ElideRight, kAudioInputLabelWidth),
                        .value = device,
                        .groupValue = inputs.current,
                        .onChanged = [window](std::optional<QString> chosen) {
                          if (chosen && window) selectAudioInputForVoiceCall(*window, *chosen);
                        }});
    }
    addEndCall(*menu, weak, *window, sessionId);
  }(QPointer<QMenu>(&menu), std::move(ending), weak);
}

void closeFromToolbar(const ToolbarMenuContext& context) {
  [](std::weak_ptr<FFI> weak, QString peerId) -> QCoro::Task<> {
    std::shared_ptr<FFI> ffi = weak.lock();
    if (!ffi) co_return;
    const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(ffi);
    ffi.reset();
    if (cancelled) co_return;
    if ((ffi = weak.lock())) ffi->ffiModel().closeConnection(peerId);
  }(context.ffi, context.peerId);
}

QWidget* buildControlMenu(const ToolbarMenuContext& context, QWidget* parent) {
  if (!context.ffi) return nullptr;
  WindowContext& window = context.ffi->window();
  QPointer<QWidget> page = parent;
  return makeIconSubmenuButton(tr(window, "Control Actions"), "assets/actions.svg",
                               [context, page](QMenu& menu) { fillControlMenu(menu, context, page); }, parent);
}

QWidget* buildKeyboardMenu(const ToolbarMenuContext& context, QWidget* parent) {
  if (!context.ffi || !context.ffi->ffiModel().keyboard()) return nullptr;
  WindowContext& window = context.ffi->window();
  return makeIconSubmenuButton(tr(window, "Keyboard Settings"), "assets/keyboard_mouse.svg",
                               [context](QMenu& menu) { fillKeyboardMenu(menu, context); }, parent);
}

QWidget* buildVoiceCallMenu(const ToolbarMenuContext& context, QWidget* parent) {
  if (!context.ffi) return nullptr;
  WindowContext& window = context.ffi->window();
  const std::shared_ptr<Observable<VoiceCallStatus>> status = voiceCallStatusOf(window, context.ffi->sessionId());
  // A holder that takes no room without a call, and is rebuilt as the call's status changes.
  auto* holder = new QWidget(parent);
  holder->setObjectName("voice-call");
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  // The holder keeps the context; the status (in the window's registry) must not keep the session.
  auto kept = std::make_shared<ToolbarMenuContext>(context);
  const std::weak_ptr<ToolbarMenuContext> weakContext = kept;
  const auto rebuild = [holder, layout, weakContext, &window](VoiceCallStatus now) {
    std::shared_ptr<ToolbarMenuContext> current = weakContext.lock();
    if (!current || !current->ffi) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* old = item->widget()) old->deleteLater();
      delete item;
    }
    QWidget* button = nullptr;
    if (now == VoiceCallStatus::kWaitingForResponse) {
      button = makeIconMenuButton(tr(window, "Waiting"), "assets/call_wait.svg", kRed,
                                  [&window, sessionId = current->ffi->sessionId()] {
                                    if (bridge::Bridge* core = window.bridge()) core->sessionCloseVoiceCall(sessionId);
                                  },
                                  holder);
    } else if (now == VoiceCallStatus::kConnected) {
      button = makeIconSubmenuButton(tr(window, "Voice call"), "assets/voice_call.svg",
                                     [weakContext](QMenu& menu) {
                                       if (std::shared_ptr<ToolbarMenuContext> c = weakContext.lock())
                                         fillVoiceCallMenu(menu, *c);
                                     },
                                     holder);
    }
    if (button) layout->addWidget(button);
    holder->setVisible(button != nullptr);
  };
  rebuild(status->value());
  auto subscription = std::make_shared<Subscription>(status->listen(rebuild));
  QObject::connect(holder, &QObject::destroyed, [subscription, kept] { subscription->cancel(); });
  return holder;
}

QWidget* buildCloseMenu(const ToolbarMenuContext& context, QWidget* parent) {
  if (!context.ffi) return nullptr;
  WindowContext& window = context.ffi->window();
  return makeIconMenuButton(tr(window, "Close"), "assets/close.svg", kRed, [context] { closeFromToolbar(context); },
                            parent);
}

}  // namespace vantor::ui
