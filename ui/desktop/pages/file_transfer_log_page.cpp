#include "ui/desktop/pages/file_transfer_log_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/models/cm_file_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kMargin = 12;
constexpr int kCardRadius = 15;
constexpr int kCardGap = 5;
constexpr int kIconColumn = 50;
constexpr int kIconColumnInset = 15;
constexpr int kTextGap = 16;
constexpr int kEmptyPicture = 40;
constexpr int kActionIcon = 24;
const QColor kSecondary{0x8A, 0x8A, 0x8A};

struct ActionLook {
  QString icon;  // empty: none
  QString label;
  bool turned = false;
};

ActionLook lookOf(CmFileAction action) {
  switch (action) {
    case CmFileAction::none:
      return {};
    case CmFileAction::remoteToLocal:
      return {":/assets/arrow.svg", "Send"};
    case CmFileAction::localToRemote:
      return {":/assets/arrow.svg", "Receive", true};
    case CmFileAction::remove:
      return {":/assets/delete.svg", "Delete"};
    case CmFileAction::createDir:
      return {":/assets/create_new_folder.svg", "Create Folder"};
    case CmFileAction::rename:
      return {":/assets/drive_file_move.svg", "Rename"};
  }
  return {};
}

QFrame* card(const AppTheme& theme, QWidget* parent) {
  auto* frame = new QFrame(parent);
  const QColor background = theme.palette.color(QPalette::Base);
  frame->setStyleSheet(QString("QFrame#%1 { background: %2; border-radius: %3px; }")
                           .arg("logCardFrame", cssColor(background))
                           .arg(kCardRadius));
  frame->setObjectName("logCardFrame");
  return frame;
}

QLabel* secondary(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QString("font-size: 12px; color: %1;").arg(cssColor(kSecondary)));
  return label;
}

}  // namespace

FileTransferLogPage::FileTransferLogPage(WindowContext& window, CmFileModel& model, QWidget* parent)
    : QWidget(parent), window_(window), model_(model) {
  setObjectName("fileTransferLogPage");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("logScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The cards carry the colour; the list between them shows the page.
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget, QWidget#logContent { background: transparent; }");
  content_ = new QWidget(scroll);
  content_->setObjectName("logContent");
  content_->setAutoFillBackground(false);
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(kCardGap);
  scroll->setWidget(content_);
  outer->addWidget(scroll);
  currentChanged_ = model_.listenCurrent([this] { follow(); });
  follow();
}

void FileTransferLogPage::follow() {
  shown_ = model_.currentLog();
  linesChanged_ = shown_->listen([this] { redrawSoon(); });
  redraw();
}

void FileTransferLogPage::redrawSoon() {
  if (redrawPosted_) return;
  redrawPosted_ = true;
  QMetaObject::invokeMethod(this, [this] { redraw(); }, Qt::QueuedConnection);
}

void FileTransferLogPage::redraw() {
  redrawPosted_ = false;
  // A card keeps the colours it was drawn in: another theme draws them all again.
  const bool dark = MyTheme::of(window_).theme().dark;
  if (drawnDark_ != dark) {
    clear();
    actionIcons_.clear();
    drawnDark_ = dark;
  }
  const std::vector<CmFileLog>& rows = shown_->rows();
  if (rows.empty()) {
    if (emptyShown_) return;
    clear();
    emptyShown_ = emptyCard();
    layout_->addWidget(emptyShown_, 1);
    return;
  }
  if (emptyShown_ || layout_->count() == 0) {
    clear();
    layout_->addStretch(1);
  }
  while (drawnLines_.size() > rows.size()) {
    drawnLines_.back().card->deleteLater();
    layout_->removeWidget(drawnLines_.back().card);
    drawnLines_.pop_back();
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i < drawnLines_.size() && drawnLines_[i].line == rows[i]) continue;
    QWidget* card = lineCard(rows[i]);
    if (i < drawnLines_.size()) {
      delete layout_->replaceWidget(drawnLines_[i].card, card);
      drawnLines_[i].card->deleteLater();
      drawnLines_[i] = {rows[i], card};
    } else {
      layout_->insertWidget(static_cast<int>(i), card);
      drawnLines_.push_back({rows[i], card});
    }
  }
}

void FileTransferLogPage::clear() {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  emptyShown_ = nullptr;
  drawnLines_.clear();
}

QWidget* FileTransferLogPage::emptyCard() {
  const AppTheme& theme = MyTheme::of(window_).theme();
  QFrame* frame = card(theme, content_);
  frame->setObjectName("logCardFrame");
  frame->setProperty("role", "logEmpty");
  auto* column = new QVBoxLayout(frame);
  column->addStretch(1);
  auto* picture = new QLabel(frame);
  picture->setObjectName("logEmptyPicture");
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(svgPixmap(":/assets/transfer.svg", QSize(kEmptyPicture, kEmptyPicture),
                               svgColor(theme.tabbar.selectedTextColor)));
  column->addWidget(picture);
  column->addSpacing(10);
  auto* text = new QLabel(translated(window_, "No transfers in progress"), frame);
  text->setObjectName("logEmptyText");
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  QFont larger = text->font();
  larger.setPixelSize(static_cast<int>(std::lround(MyTheme::kBody * 1.2)));
  text->setFont(larger);
  column->addWidget(text);
  column->addStretch(1);
  return frame;
}

const QPixmap& FileTransferLogPage::actionIcon(CmFileAction action) {
  auto drawn = actionIcons_.find(action);
  if (drawn != actionIcons_.end()) return drawn->second;
  const ActionLook look = lookOf(action);
  QPixmap pixmap = svgPixmap(look.icon, QSize(kActionIcon, kActionIcon),
                             svgColor(MyTheme::of(window_).theme().tabbar.selectedTextColor));
  if (look.turned) pixmap = pixmap.transformed(QTransform().rotate(180));
  return actionIcons_.emplace(action, std::move(pixmap)).first->second;
}

QWidget* FileTransferLogPage::lineCard(const CmFileLog& line) {
  const AppTheme& theme = MyTheme::of(window_).theme();
  const TranslateFn tr = [this](const QString& key) { return translated(window_, key); };
  QFrame* frame = card(theme, content_);
  frame->setProperty("role", "logLine");
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(kIconColumnInset, 10, 12, 10);
  row->setSpacing(kTextGap);

  auto* iconColumn = new QWidget(frame);
  iconColumn->setFixedWidth(kIconColumn);
  auto* icons = new QVBoxLayout(iconColumn);
  icons->setContentsMargins(0, 0, 0, 0);
  const ActionLook look = lookOf(line.action);
  if (!look.icon.isEmpty()) {
    auto* icon = new QLabel(iconColumn);
    icon->setObjectName("logActionIcon");
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(actionIcon(line.action));
    icons->addWidget(icon);
    auto* label = new QLabel(translated(window_, look.label), iconColumn);
    label->setObjectName("logAction");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet("font-size: 12px;");
    icons->addWidget(label);
  }
  row->addWidget(iconColumn, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new QLabel(line.fileName, frame);
  name->setObjectName("logFileName");
  name->setTextFormat(Qt::PlainText);
  name->setWordWrap(true);
  texts->addWidget(name);
  const bool running = line.state == JobState::inProgress;
  if (line.totalSize > 0) {
    texts->addWidget(secondary(translated(window_, "Total") + " " +
                                   readableFileSize(static_cast<double>(line.totalSize)),
                               "logTotal", frame));
  }
  if (line.totalSize > 0 && running) {
    texts->addWidget(secondary(translated(window_, "Speed") + " " + readableFileSize(line.speed) + "/s", "logSpeed",
                               frame));
  }
  const bool transfer = line.action == CmFileAction::remoteToLocal || line.action == CmFileAction::localToRemote;
  if (transfer && !running) {
    auto* state = new QLabel(line.display(tr), frame);
    state->setObjectName("logState");
    texts->addWidget(state);
  }
  if (line.totalSize > 0 && running) {
    auto* progress = new QProgressBar(frame);
    progress->setObjectName("logProgress");
    progress->setRange(0, 1000);
    const double ratio = static_cast<double>(line.finishedSize) / static_cast<double>(line.totalSize);
    progress->setValue(static_cast<int>(std::lround(ratio * 1000)));
    progress->setFormat(QString::number(std::lround(ratio * 100)) + "%");
    progress->setTextVisible(true);
    progress->setAlignment(Qt::AlignCenter);
    progress->setStyleSheet(
        QString("QProgressBar { border-radius: %1px; background: %2; min-height: 16px; }"
                "QProgressBar::chunk { border-radius: %1px; background: %3; }")
            .arg(8)
            .arg(cssColor(theme.colors.border), cssColor(theme.accent)));
    texts->addWidget(progress);
  }
  row->addLayout(texts, 1);
  return frame;
}

}  // namespace vantor::ui
