// The picker of a Windows peer's user sessions (console and remote-desktop logons). Its texts are
// Persian, as they stand, laid out right to left in the family "Vazirmatn"; only button labels
// are translated. The picker sends the chosen session number to the core; the notice of a
// redirect that cannot follow is the session prompts' (session_prompts.h). GUI thread.
//
// Tests find the parts by name: "qvSessionSearch", "qvSessionTable", "qvSessionEmpty",
// "qvSessionFooter", "qvSessionConnect", "qvSessionFailure" and the failure notice's button
// "qvCloseConnection".
#pragma once

#include <QFont>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

// One session of the peer's list. Every value is read as text, missing or null as empty.
struct QvWinSession {
  QString sid;
  QString user;  // "qv_user", else "name"
  QString station;
  QString clientName;
  QString clientIp;
  int64_t logonTime = 0;  // seconds since 1970 UTC; 0 when not an integer
  int64_t state = 0;      // 0 active, 1 disconnected, other undetermined
  bool hasId = false;
  bool current = false;

  static QvWinSession fromJson(const QJsonObject& object);
  bool isConsole() const;
  QString userLabel() const;
  // Lower-cased user label, sid, client name, client IP and station joined by spaces; made once.
  const QString& haystack() const;
  // `stationless`: no entry of the list has a station, so any active session can be viewed.
  bool selectable(bool stationless) const;
  QString stateLabelFor(bool stationless) const;

 private:
  mutable std::optional<QString> haystack_;
};

// The picker's state, apart from any widget: the entries in display order, the query and the
// selection.
class QvSessionPickerState {
 public:
  explicit QvSessionPickerState(std::vector<QvWinSession> entries);
  // Parses the peer's JSON list; not JSON or not a list gives none (logged). Non-objects are skipped.
  static std::vector<QvWinSession> parse(const QString& json);

  const std::vector<QvWinSession>& entries() const { return entries_; }
  bool stationless() const { return stationless_; }
  const std::optional<QString>& selected() const { return selected_; }
  void select(const QString& sid) { selected_ = sid; }
  const QString& query() const { return query_; }
  void setQuery(const QString& query);
  // Indexes into `entries` of the rows the query lets through.
  const std::vector<size_t>& visible() const { return visible_; }
  // The selected number when a visible row with it can be chosen.
  std::optional<QString> connectable() const;

 private:
  std::vector<QvWinSession> entries_;
  bool stationless_ = false;
  std::optional<QString> selected_;
  QString query_;
  std::vector<size_t> visible_;
};

struct JalaliDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const JalaliDate&) const = default;
};
JalaliDate qvToJalali(int year, int month, int day);
// "1403/01/02  00:00" in Tehran time (UTC+03:30 all year); "-" below 1 s.
QString qvTehranTime(int64_t seconds);
// The Persian text font at `pointSize`.
QFont qvFa(double pointSize, QFont::Weight weight = QFont::Normal);

// The picker's width in a window area `windowWidth` wide; under 600 its table is compact.
int qvPickerWidth(int windowWidth);

// Closes the window's dialogs and shows the picker of `windowsSessions` (or, with no session in
// it, the notice whose only action closes the connection of `peerId`).
void showWindowsSessionsDialog(WindowContext& window, OverlayDialogManager& dialogs, QUuid sessionId,
                               const QString& peerId, const QString& windowsSessions);

}  // namespace vantor::ui
