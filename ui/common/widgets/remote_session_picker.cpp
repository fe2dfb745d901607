#include "ui/common/widgets/remote_session_picker.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kTehranOffsetSeconds = 12600;  // +03:30, no daylight saving
constexpr int kRowHeight = 40;
constexpr int kHeaderHeight = 36;
constexpr int kFewestListHeight = 80;
constexpr int kMostListHeight = 360;
constexpr int kCompactBelow = 600;
constexpr char kFontFamily[] = "Vazirmatn";

QString textOf(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isString()) return value.toString();
  if (value.isBool()) return value.toBool() ? "true" : "false";
  if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
  return {};
}

int64_t integerOf(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  return ok ? value : 0;
}

enum Column { kUser, kSession, kClientName, kIp, kLogonTime, kState };
struct ColumnSpec {
  Column column;
  const char* header;
  int wideWeight;
  bool inCompact;
  bool leftToRight;
};
constexpr ColumnSpec kColumns[] = {
    {kUser, "کاربر", 3, true, false},     {kSession, "نشست", 1, true, true},
    {kClientName, "نام رایانهٔ کاربر", 3, false, true}, {kIp, "IP", 2, true, true},
    {kLogonTime, "زمان ورود", 3, false, true}, {kState, "وضعیت", 2, true, false},
};

// Where no font is installed as "Vazirmatn", the Persian faces of the farsiweb package stand in
// (Nazli for text; DejaVu Sans covers the script too, last).
void substitutePersianFont() {
  static const bool done = [] {
    QFont::insertSubstitutions(kFontFamily, {"Nazli", "Homa", "DejaVu Sans"});
    return true;
  }();
  (void)done;
}

const char kEmptyNotice[] = "فهرست نشستهای ویندوز خوانده نشد؛ دوباره وصل شوید.";
const char kCloseConnection[] = "بستن اتصال";

class SessionTableModel : public QAbstractTableModel {
 public:
  SessionTableModel(std::shared_ptr<QvSessionPickerState> state, bool compact, QColor hint, QColor selectedBack,
                    QObject* parent)
      : QAbstractTableModel(parent), state_(std::move(state)), hint_(hint), selectedBack_(selectedBack) {
    for (const ColumnSpec& column : kColumns)
      if (!compact || column.inCompact) columns_.push_back(column);
  }
  const std::vector<ColumnSpec>& columns() const { return columns_; }
  // After a new query: other rows.
  void refresh() {
    beginResetModel();
    endResetModel();
  }
  // After a new choice: the same rows, drawn again (a reset would drop the pressed row and with
  // it the double tap that follows the first tap).
  void repaint() {
    if (rowCount({}) > 0) emit dataChanged(index(0, 0), index(rowCount({}) - 1, columnCount({}) - 1));
  }
  const QvWinSession* entryAt(int row) const {
    if (row < 0 || row >= static_cast<int>(state_->visible().size())) return nullptr;
    return &state_->entries()[state_->visible()[row]];
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(state_->visible().size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(columns_[section].header);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    return {};
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const QvWinSession* entry = entryAt(index.row());
    if (!entry || index.column() >= static_cast<int>(columns_.size())) return {};
    const bool stationless = state_->stationless();
    const bool selectable = entry->selectable(stationless);
    const bool selected = state_->selected() && *state_->selected() == entry->sid;
    switch (role) {
      case Qt::DisplayRole:
        return cell(*entry, columns_[index.column()].column, stationless);
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
      case Qt::ForegroundRole:
        return selectable ? QVariant() : QVariant(hint_);
      case Qt::BackgroundRole:
        return selected ? QVariant(selectedBack_) : QVariant();
      case Qt::FontRole:
        return qvFa(12.5, selected ? QFont::DemiBold : QFont::Normal);
      case Qt::ToolTipRole:
        if (selectable) return {};
        return QString::fromUtf8(entry->state != 0 ? "نشست قطع است؛ تصویر ندارد" : "شناسهٔ این نشست هنوز آماده نیست");
      default:
        return {};
    }
  }

 private:
  static QString orDash(const QString& text) { return text.isEmpty() ? QString("-") : text; }
  static QString cell(const QvWinSession& entry, Column column, bool stationless) {
    switch (column) {
      case kUser: return entry.userLabel();
      case kSession: return entry.sid;
      case kClientName: return orDash(entry.clientName);
      case kIp: return orDash(entry.clientIp);
      case kLogonTime: return qvTehranTime(entry.logonTime);
      case kState: return entry.stateLabelFor(stationless);
    }
    return {};
  }

  std::shared_ptr<QvSessionPickerState> state_;
  std::vector<ColumnSpec> columns_;
  QColor hint_;
  QColor selectedBack_;
};

// Lays the numbers, names and addresses out left to right inside the right-to-left table.
class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(const SessionTableModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
    if (index.column() < static_cast<int>(model_->columns().size()) && model_->columns()[index.column()].leftToRight) {
      option->direction = Qt::LeftToRight;
      option->textElideMode = Qt::ElideLeft;
    }
    option->displayAlignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;
  }

 private:
  const SessionTableModel* model_;
};

QLabel* persianLabel(const QString& text, double size, QFont::Weight weight, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(qvFa(size, weight));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
  label->setLayoutDirection(Qt::RightToLeft);
  return label;
}

void showHint(QLabel* label, WindowContext& window) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, MyTheme::of(window).theme().palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
}

// A one-text notice whose only button closes the connection of `peerId`.
void showCloseConnectionNotice(WindowContext& window, OverlayDialogManager& dialogs, const QString& objectName,
                               const QString& text, const QString& peerId) {
  substitutePersianFont();
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show([context, objectName, text, peerId](DialogHandle handle) {
    auto* content = new QWidget();
    content->setObjectName(objectName);
    content->setLayoutDirection(Qt::RightToLeft);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(persianLabel(text, 13, QFont::Normal, content));
    auto close = [context, handle, peerId] {
      handle.close(QVariant());
      closeConnection(*context, peerId);
    };
    QPushButton* button = dialogButton(*context, QString::fromUtf8(kCloseConnection), close);
    button->setObjectName("qvCloseConnection");
    button->setFont(qvFa(13));
    CustomAlertDialog::Options alert;
    alert.content = content;
    alert.actions = {button};
    auto* box = new CustomAlertDialog(alert, handle.parent);
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
  });
}

}  // namespace

QvWinSession QvWinSession::fromJson(const QJsonObject& object) {
  QvWinSession entry;
  entry.sid = textOf(object, "sid");
  const QString qvUser = textOf(object, "qv_user");
  entry.user = qvUser.isEmpty() ? textOf(object, "name") : qvUser;
  entry.station = textOf(object, "qv_station");
  entry.clientName = textOf(object, "qv_client_name");
  entry.clientIp = textOf(object, "qv_client_ip");
  entry.logonTime = integerOf(textOf(object, "qv_logon_time"));
  entry.state = integerOf(textOf(object, "qv_state"));
  entry.hasId = textOf(object, "qv_has_id") == "true";
  entry.current = textOf(object, "qv_current") == "true";
  return entry;
}

bool QvWinSession::isConsole() const { return station.toLower() == "console"; }

QString QvWinSession::userLabel() const {
  if (!user.isEmpty()) return isConsole() ? user + QString::fromUtf8(" (کنسول)") : user;
  if (isConsole()) return QString::fromUtf8("کنسول (صفحهٔ ورود)");
  return "-";
}

const QString& QvWinSession::haystack() const {
  if (!haystack_) haystack_ = QStringList{userLabel(), sid, clientName, clientIp, station}.join(' ').toLower();
  return *haystack_;
}

bool QvWinSession::selectable(bool stationless) const {
  if (state != 0) return false;
  if (stationless || hasId) return true;
  return current;
}

QString QvWinSession::stateLabelFor(bool stationless) const {
  if (state == 1) return QString::fromUtf8("قطع");
  if (state != 0) return QString::fromUtf8("نامشخص");
  return QString::fromUtf8(selectable(stationless) ? "فعال" : "آماده نیست");
}

QvSessionPickerState::QvSessionPickerState(std::vector<QvWinSession> entries) : entries_(std::move(entries)) {
  stationless_ = std::all_of(entries_.begin(), entries_.end(), [](const QvWinSession& e) { return e.station.isEmpty(); });
  std::stable_sort(entries_.begin(), entries_.end(), [](const QvWinSession& a, const QvWinSession& b) {
    if ((a.state == 0) != (b.state == 0)) return a.state == 0;
    const int byLabel = a.userLabel().toLower().compare(b.userLabel().toLower());
    if (byLabel != 0) return byLabel < 0;
    return integerOf(a.sid) < integerOf(b.sid);
  });
  for (const QvWinSession& entry : entries_) {
    if (entry.current && entry.state == 0) {
      selected_ = entry.sid;
      break;
    }
  }
  setQuery({});
}

std::vector<QvWinSession> QvSessionPickerState::parse(const QString& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
  std::vector<QvWinSession> entries;
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    qWarning().noquote() << "Failed to decode windows sessions:"
                         << (error.error != QJsonParseError::NoError ? error.errorString() : QString("not a list"));
    return entries;
  }
  for (const QJsonValue& value : document.array())
    if (value.isObject()) entries.push_back(QvWinSession::fromJson(value.toObject()));
  return entries;
}

void QvSessionPickerState::setQuery(const QString& query) {
  query_ = query;
  static const QRegularExpression spaces("\\s+");
  const QStringList pieces = query.toLower().split(spaces, Qt::SkipEmptyParts);
  visible_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const QString& haystack = entries_[i].haystack();
    if (std::all_of(pieces.begin(), pieces.end(), [&](const QString& piece) { return haystack.contains(piece); }))
      visible_.push_back(i);
  }
}

std::optional<QString> QvSessionPickerState::connectable() const {
  if (!selected_) return std::nullopt;
  for (size_t i : visible_) {
    if (entries_[i].sid == *selected_ && entries_[i].selectable(stationless_)) return selected_;
  }
  return std::nullopt;
}

JalaliDate qvToJalali(int year, int month, int day) {
  // The arithmetic calendar of 33-year cycles that Windows peers' users read; Qt's own Jalali
  // calendar starts a year a day apart from it from 2058 on.
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const auto div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const auto mod = [&div](int64_t a, int64_t b) { return a - div(a, b) * b; };
  const int64_t y2 = month > 2 ? year + 1 : year;
  int64_t days = 355666 + 365 * int64_t(year) + div(y2 + 3, 4) - div(y2 + 99, 100) + div(y2 + 399, 400) + day +
                 kDaysBefore[std::clamp(month, 1, 12) - 1];
  int64_t jy = -1595 + 33 * div(days, 12053);
  days = mod(days, 12053);
  jy += 4 * div(days, 1461);
  days = mod(days, 1461);
  if (days > 365) {
    jy += div(days - 1, 365);
    days = mod(days - 1, 365);
  }
  if (days < 186) return {int(jy), int(1 + days / 31), int(1 + days % 31)};
  return {int(jy), int(7 + (days - 186) / 30), int(1 + (days - 186) % 30)};
}

QString qvTehranTime(int64_t seconds) {
  if (seconds < 1) return "-";
  const QDateTime tehran = QDateTime::fromSecsSinceEpoch(seconds + kTehranOffsetSeconds, QTimeZone::utc());
  const QDate date = tehran.date();
  const QTime time = tehran.time();
  const JalaliDate j = qvToJalali(date.year(), date.month(), date.day());
  const auto two = [](int n) { return QString("%1").arg(n, 2, 10, QChar('0')); };
  return QString::number(j.year) + "/" + two(j.month) + "/" + two(j.day) + "  " + two(time.hour()) + ":" +
         two(time.minute());
}

QFont qvFa(double pointSize, QFont::Weight weight) {
  substitutePersianFont();
  QFont font(kFontFamily);
  font.setPixelSize(qRound(pointSize));
  font.setWeight(weight);
  return font;
}

int qvPickerWidth(int windowWidth) { return std::clamp(windowWidth - 96, 260, 900); }

void showWindowsSessionsDialog(WindowContext& window, OverlayDialogManager& dialogs, QUuid sessionId,
                               const QString& peerId, const QString& windowsSessions) {
  std::vector<QvWinSession> entries = QvSessionPickerState::parse(windowsSessions);
  dialogs.dismissAll();
  if (entries.empty()) {
    showCloseConnectionNotice(window, dialogs, "qvSessionFailure", QString::fromUtf8(kEmptyNotice), peerId);
    return;
  }
  substitutePersianFont();
  auto state = std::make_shared<QvSessionPickerState>(std::move(entries));
  WindowContext* context = &window;
  const int width = qvPickerWidth(dialogs.overlay() ? dialogs.overlay()->width() : 0);
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show([context, state, sessionId, width](DialogHandle handle) {
    const AppTheme& theme = MyTheme::of(*context).theme();
    const QColor hint = theme.palette.color(QPalette::PlaceholderText);
    QColor selectedBack = theme.accent;
    selectedBack.setAlphaF(0.14);
    QColor headerBack = theme.colors.border;
    headerBack.setAlphaF(0.08);

    auto* content = new QWidget();
    content->setLayoutDirection(Qt::RightToLeft);
    content->setFixedWidth(width);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(persianLabel(QString::fromUtf8("چند نشست ویندوز روی این سرور باز است"), 16, QFont::Bold, content));
    QLabel* subtitle = persianLabel(QString::fromUtf8("نشستی را که میخواهید ببینید انتخاب کنید"), 13, QFont::Normal,
                                    content);
    showHint(subtitle, *context);
    column->addWidget(subtitle);

    auto* search = new QLineEdit(content);
    search->setObjectName("qvSessionSearch");
    search->setFont(qvFa(13));
    search->setPlaceholderText(QString::fromUtf8("جستوجو: کاربر، نام رایانه، IP یا شمارهٔ نشست"));
    search->setAccessibleName(search->placeholderText());
    QAction* icon = search->addAction(QIcon(":/assets/search.svg"), QLineEdit::LeadingPosition);
    icon->setText(search->placeholderText());
    // The field's icon buttons do not take their action's text: name them for screen readers.
    for (QToolButton* button : search->findChildren<QToolButton*>()) button->setAccessibleName(icon->text());
    column->addWidget(search);

    auto* table = new QTableView(content);
    table->setObjectName("qvSessionTable");
    table->setAccessibleName(QString::fromUtf8("چند نشست ویندوز روی این سرور باز است"));
    auto* model = new SessionTableModel(state, width < kCompactBelow, hint, selectedBack, table);
    table->setModel(model);
    table->setItemDelegate(new CellDelegate(model, table));
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setWordWrap(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView* header = table->horizontalHeader();
    header->setFixedHeight(kHeaderHeight);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    header->setAccessibleName(table->accessibleName());
    header->setFont(qvFa(12.5, QFont::Bold));
    header->setStyleSheet(QString("QHeaderView::section { background-color: %1; color: %2; border: none; "
                                  "padding-right: 6px; font-weight: bold; }")
                              .arg(headerBack.name(QColor::HexArgb), hint.name()));
    table->setStyleSheet("QToolTip { color: white; background-color: #303030; border: none; font-size: 12px; }");
    int weights = 0;
    for (const ColumnSpec& column : model->columns()) weights += column.wideWeight;
    int used = 0;
    for (size_t i = 0; i < model->columns().size(); ++i) {
      const bool last = i + 1 == model->columns().size();
      const int section = last ? width - used : width * model->columns()[i].wideWeight / weights;
      header->resizeSection(static_cast<int>(i), section);
      used += section;
    }
    table->setFixedWidth(width);
    column->addWidget(table);

    QLabel* empty = persianLabel(QString::fromUtf8("نشستی با این جستوجو پیدا نشد"), 12.5, QFont::Normal, content);
    empty->setObjectName("qvSessionEmpty");
    empty->setAlignment(Qt::AlignCenter);
    empty->setFixedHeight(kFewestListHeight);
    showHint(empty, *context);
    column->addWidget(empty);

    QLabel* footer = persianLabel({}, 11.5, QFont::Normal, content);
    footer->setObjectName("qvSessionFooter");
    showHint(footer, *context);
    column->addWidget(footer);

    auto connect = [context, state, sessionId, handle] {
      const std::optional<QString> sid = state->connectable();
      if (!sid) return;
      if (bridge::Bridge* core = context->bridge()) core->sessionSendSelectedSessionId(sessionId, *sid);
      handle.close(QVariant());
    };
    QPushButton* button = dialogButton(*context, QString::fromUtf8("اتصال"), connect);
    button->setObjectName("qvSessionConnect");
    button->setFont(qvFa(13));

    auto redraw = [state, model, table, empty, footer, button](bool rowsChanged) {
      if (rowsChanged) {
        model->refresh();
      } else {
        model->repaint();
      }
      const int rows = static_cast<int>(state->visible().size());
      table->setFixedHeight(kHeaderHeight + (rows == 0 ? 0 : std::clamp(rows * kRowHeight, kFewestListHeight,
                                                                         kMostListHeight)));
      empty->setVisible(rows == 0);
      footer->setText(QString::number(rows) + QString::fromUtf8(" از ") + QString::number(state->entries().size()) +
                      QString::fromUtf8(" نشست"));
      button->setEnabled(state->connectable().has_value());
    };
    QObject::connect(search, &QLineEdit::textChanged, content, [state, redraw](const QString& text) {
      state->setQuery(text);
      redraw(true);
    });
    QObject::connect(table, &QTableView::clicked, content, [state, model, redraw](const QModelIndex& index) {
      const QvWinSession* entry = model->entryAt(index.row());
      if (!entry || !entry->selectable(state->stationless())) return;
      state->select(entry->sid);
      redraw(false);
    });
    QObject::connect(table, &QTableView::doubleClicked, content, [state, model, redraw, connect](const QModelIndex& index) {
      const QvWinSession* entry = model->entryAt(index.row());
      if (!entry || !entry->selectable(state->stationless())) return;
      state->select(entry->sid);
      redraw(false);
      connect();
    });
    redraw(true);

    CustomAlertDialog::Options alert;
    alert.content = content;
    alert.actions = {button};
    alert.onSubmit = connect;
    alert.contentBoxWidth = width;
    auto* box = new CustomAlertDialog(alert, handle.parent);
    box->setLayoutDirection(Qt::RightToLeft);
    // The search field takes the focus the dialog gets when it shows.
    box->setFocusProxy(search);
    return box;
  });
}

}  // namespace vantor::ui
