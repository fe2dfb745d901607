// The records the window and the account server exchange for logins and the current user, in
// the JSON forms the server speaks. Pure data, any thread.
#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vantor::ui {

// A JSON object's compact text with its keys in the given order (QJsonObject sorts them).
QString orderedJsonText(const std::vector<std::pair<QString, QJsonValue>>& entries);

// Wire values: 0 disabled, -1 unverified, 1 normal.
enum class UserStatus { kDisabled, kNormal, kUnverified };
// "UserStatus.kNormal", ...
QString userStatusText(UserStatus status);

// The user as the server describes it.
struct UserPayload {
  QString name;
  QString displayName;
  QString avatar;
  QString email;
  QString note;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  // Absent or null texts read as ""; a text key holding anything else fails, and so does a
  // "verifier" that is neither text nor null. The error names the key, never its value.
  static std::variant<UserPayload, QString> fromJson(const QJsonObject& json);
  // "name", "display_name", "avatar", "note", "status": no e-mail, no admin flag.
  QJsonObject toJson() const;
  // `toJson` as compact text with its keys in that order.
  QString toJsonText() const;
  // What the device-group cache keeps: "name", "display_name".
  QJsonObject toGroupCacheJson() const;
  // The display name when it has more than blanks, else the name.
  QString displayNameOrName() const;
  bool operator==(const UserPayload&) const = default;
};

// The body of "/api/login"; the optional keys are sent only when set.
struct LoginRequest {
  std::optional<QString> username;
  std::optional<QString> password;
  QString id;
  QString uuid;
  bool autoLogin = true;
  QString type;  // "account" or "email_code"
  std::optional<QString> verificationCode;
  std::optional<QString> tfaCode;
  std::optional<QString> secret;
  // The core's login device description, a JSON text; one that does not decode to an object
  // is sent as {} (and noted in the debug output).
  QString deviceInfo;

  QJsonObject toJson() const;
  // `toJson` as compact text, keys in the order the server's documentation lists them.
  QString toJsonText() const;
};

// The answer of "/api/login", and the body a single sign-on ends with.
struct LoginResponse {
  std::optional<QString> accessToken;
  std::optional<QString> type;
  std::optional<QString> tfaType;
  std::optional<QString> secret;
  std::optional<UserPayload> user;

  // A key of the wrong kind fails; the error names the key, never its value.
  static std::variant<LoginResponse, QString> fromJson(const QJsonObject& json);
};

// The server refused an account request: its status (0 for an error in a 200 answer) and its
// error text.
struct RequestException {
  int statusCode = 0;
  QString error;
};

// A failed account request: the server's refusal, or any other failure as text.
struct AccountError {
  std::optional<RequestException> request;
  QString message;
  static AccountError refused(int status, QString error) { return {RequestException{status, error}, error}; }
  static AccountError other(QString message) { return {std::nullopt, std::move(message)}; }
};

template <class T>
class AccountResult {
 public:
  AccountResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  AccountResult(AccountError error) : state_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(state_); }
  const AccountError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, AccountError> state_;
};

}  // namespace vantor::ui
