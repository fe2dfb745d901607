#include "ui/common/widgets/kb_layout_type_chooser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr char kIso[] = "ISO";
constexpr char kNotIso[] = "Not ISO";
constexpr int kChooserWidth = 176;
constexpr int kImageWidth = kChooserWidth - 20 - 16;
constexpr int kBorder = 4;
const QColor kHighlight = QColor::fromRgba(0x7DCAF702);

QString storedType(WindowContext& window) {
  bridge::Bridge* core = window.bridge();
  if (!core) return {};
  const BridgeResult<QString> stored = core->getLocalKbLayoutType();
  return stored ? stored.value() : QString();
}

// The picture of one type in a rounded frame, its border highlighted while the type is chosen.
class KBImage : public QWidget {
 public:
  KBImage(QString type, std::shared_ptr<Observable<QString>> chosen, QWidget* parent)
      : QWidget(parent), type_(std::move(type)), chosen_(std::move(chosen)), svg_(kbLayoutImagePath(type_)) {
    setObjectName("kbImage");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QSize size = svg_.isValid() ? svg_.defaultSize() : QSize(2, 1);
    const int imageHeight = kImageWidth * size.height() / std::max(1, size.width());
    setFixedSize(kImageWidth + 2 * (kBorder + 4), imageHeight + 2 * (kBorder + 4));
    watching_ = chosen_->listen([this](const QString&) { update(); });
  }
  bool highlighted() const { return chosen_->value() == type_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(kBorder / 2.0, kBorder / 2.0, -kBorder / 2.0, -kBorder / 2.0);
    painter.setPen(QPen(highlighted() ? kHighlight : QColor(Qt::transparent), kBorder));
    painter.drawRoundedRect(frame, 6, 6);
    if (svg_.isValid()) svg_.render(&painter, QRectF(rect()).adjusted(kBorder + 4, kBorder + 4, -kBorder - 4, -kBorder - 4));
  }

 private:
  QString type_;
  std::shared_ptr<Observable<QString>> chosen_;
  QSvgRenderer svg_;
  Subscription watching_;
};

// One choice: the picture as a flat button, then a flat button of the radio and the type's name.
QWidget* kbChooser(const QString& type, std::shared_ptr<Observable<QString>> chosen, KBLayoutTypeChooser* owner) {
  auto* choice = new QWidget(owner);
  choice->setObjectName(QString("kbChooser_") + type);
  choice->setFixedWidth(kChooserWidth);
  auto* column = new QVBoxLayout(choice);
  column->setContentsMargins(10, 6, 10, 6);
  column->setSpacing(4);

  auto* pictureButton = new QPushButton(choice);
  pictureButton->setObjectName("kbPicture");
  pictureButton->setFlat(true);
  pictureButton->setAccessibleName(type);
  auto* pictureLayout = new QVBoxLayout(pictureButton);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  auto* image = new KBImage(type, chosen, pictureButton);
  pictureLayout->addWidget(image);
  pictureButton->setFixedSize(image->size());
  QObject::connect(pictureButton, &QPushButton::clicked, owner, [owner, type] { owner->pick(type); });
  column->addWidget(pictureButton, 0, Qt::AlignHCenter);

  auto* radio = new QRadioButton(type, choice);
  radio->setObjectName("kbRadio");
  radio->setAutoExclusive(false);
  radio->setChecked(chosen->value() == type);
  // The radio shows the window's value; a press asks for the change instead of toggling itself.
  QObject::connect(radio, &QRadioButton::clicked, owner, [owner, radio, chosen, type] {
    radio->setChecked(chosen->value() == type);
    owner->pick(type);
  });
  auto watching = std::make_shared<Subscription>(chosen->listen([radio, type](const QString& now) {
    radio->setChecked(now == type);
  }));
  QObject::connect(radio, &QObject::destroyed, [watching]() mutable { watching.reset(); });
  column->addWidget(radio, 0, Qt::AlignHCenter);
  column->addStretch();
  return choice;
}

QCoro::Task<bool> storeType(WindowContext* window, QString type) {
  bridge::Bridge* core = window->bridge();
  if (!core) co_return false;
  co_await core->setLocalKbLayoutType(type);
  std::shared_ptr<Observable<QString>> chosen = kbLayoutTypeOf(*window);
  chosen->set(storedType(*window));
  co_return chosen->value() == type;
}

}  // namespace

std::shared_ptr<Observable<QString>> kbLayoutTypeOf(WindowContext& window) {
  return window.registry().findOrPut<Observable<QString>>(
      [&window] { return std::make_shared<Observable<QString>>(storedType(window)); }, "KBLayoutType");
}

QString kbLayoutImagePath(const QString& type) {
  QString name;
  if (type == kIso) name = "kb_layout_iso";
  if (type == kNotIso) name = "kb_layout_not_iso";
  return ":/assets/" + name + ".svg";
}

KBLayoutTypeChooser::KBLayoutTypeChooser(std::shared_ptr<Observable<QString>> type, OnChanged onChanged,
                                         QWidget* parent)
    : QWidget(parent), type_(std::move(type)), onChanged_(std::move(onChanged)) {
  setObjectName("kbLayoutTypeChooser");
  setFixedSize(360, 200);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(kbChooser(kIso, type_, this));
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(8);
  row->addWidget(divider);
  row->addWidget(kbChooser(kNotIso, type_, this));
}

void KBLayoutTypeChooser::pick(const QString& type) {
  if (type.isEmpty() || !onChanged_) return;
  [](QPointer<KBLayoutTypeChooser> self, OnChanged onChanged, QString type) -> QCoro::Task<> {
    const bool taken = co_await onChanged(type);
    if (taken && self) self->type_->set(type);
  }(this, onChanged_, type);
}

QString getLocalPlatformForKBLayoutType(const QString& peerPlatform) {
  // Only a Mac peer maps the ISO key next to the left Shift differently from us.
  if (isMacOS || peerPlatform != "Mac OS") return {};
  return "Linux";
}

QString localKBLayoutType(WindowContext& window) { return kbLayoutTypeOf(window)->value(); }

void showKBLayoutTypeChooser(WindowContext& window, const QString& platform, OverlayDialogManager& dialogs) {
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show([context, platform](DialogHandle handle) {
    auto* chooser = new KBLayoutTypeChooser(kbLayoutTypeOf(*context),
                                            [context](QString type) { return storeType(context, std::move(type)); });
    auto close = [handle] { handle.close(QVariant()); };
    QPushButton* button = dialogButton(*context, "Close", close);
    button->setObjectName("Close");
    CustomAlertDialog::Options alert;
    alert.title = translated(*context, "Select local keyboard type") + " (" + platform + ")";
    alert.content = chooser;
    alert.actions = {button};
    alert.onCancel = close;
    alert.contentBoxWidth = 360;
    return new CustomAlertDialog(alert, handle.parent);
  });
}

void showKBLayoutTypeChooserIfNeeded(WindowContext& window, const QString& peerPlatform,
                                     OverlayDialogManager& dialogs) {
  const QString local = getLocalPlatformForKBLayoutType(peerPlatform);
  if (local.isEmpty()) return;
  std::shared_ptr<Observable<QString>> chosen = kbLayoutTypeOf(window);
  chosen->set(storedType(window));
  if (chosen->value() != kIso && chosen->value() != kNotIso) showKBLayoutTypeChooser(window, local, dialogs);
}

}  // namespace vantor::ui
