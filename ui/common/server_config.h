// The ID, relay and API server settings: decoding an exported configuration text and storing
// a configuration after checking it. Nothing is stored unless every check passes. GUI thread.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

#include "ui/generated_bridge/bridge.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

struct ServerConfig {
  QString idServer;
  QString relayServer;
  QString apiServer;
  QString key;

  // A JSON object with "host", "relay", "api" and "key", or that object's UTF-8 JSON in Base64
  // written backwards (padding optional, URL-safe letters accepted). Nothing for anything else.
  // A member that is there but no text refuses the whole text.
  static std::optional<ServerConfig> decode(const QString& text);
  // The text `decode` reads: the trimmed values as that JSON object, in Base64 with the URL-safe
  // letters and padding, written backwards.
  QString encode() const;
  // From the server options "custom-rendezvous-server", "relay-server", "api-server" and "key".
  static ServerConfig fromOptions(const QVariantMap& options);
  // Servers trimmed and without one trailing "/"; the key trimmed.
  ServerConfig cleaned() const;
};

// The server settings form: its four fields (ID, relay, API server, key; any may be null) and
// the error texts under the first three.
struct ServerConfigForm {
  std::array<QPointer<QLineEdit>, 4> fields;
  std::array<QString, 3> errors;
};

class ServerSettings {
 public:
  struct Hooks {
    std::function<QString(const QString&)> translate;
    std::function<void(const QString&)> showToast;  // the key, untranslated
  };
  ServerSettings(bridge::Bridge& bridge, UserModel& user, Hooks hooks)
      : bridge_(bridge), user_(user), hooks_(std::move(hooks)) {}

  // Checks and stores the servers; false with the reason in the form's error texts. A changed
  // API server logs the user out of the old one. `stillWanted`, when given, is asked once the
  // checks passed: false stores nothing (the user gave up while the checks ran). The four
  // options go to the core one by one; when one is refused, those stored before it get their
  // earlier values back, so a failure leaves the servers as they were.
  QCoro::Task<bool> setServerConfig(ServerConfigForm* form, ServerConfig config,
                                    std::function<bool()> stillWanted = {});
  // Decodes `text` (the clipboard) and starts storing it; the toast tells the outcome, then
  // `afterStoring` runs (the form's error texts are filled by then), which is kept, with what it
  // holds, until then. Answers the decoded configuration before it is stored.
  std::optional<ServerConfig> importConfig(ServerConfigForm* form, const QString& text,
                                           std::function<void()> afterStoring = {});

 private:
  QCoro::Task<> storeImported(ServerConfigForm* form, ServerConfig config, std::function<void()> afterStoring);
  QString tr(const QString& key) const { return hooks_.translate ? hooks_.translate(key) : key; }
  void toast(const QString& key) const;

  bridge::Bridge& bridge_;
  UserModel& user_;
  Hooks hooks_;
};

}  // namespace vantor::ui
