#include "ui/common/server_settings_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/api_server_warning.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

namespace {

// The dialog's pieces that outlive its builder: the form the checks fill and the settings.
struct ServerDialogState {
  ServerConfigForm form;
  std::array<QPointer<QLabel>, 3> errorLabels;
  QPointer<QProgressBar> progress;
  std::unique_ptr<UserModel> ownUser;  // when the caller has no account
  std::unique_ptr<ServerSettings> settings;
  bool closed = false;  // by Cancel or otherwise: an OK still checking stores nothing

  void showErrors() {
    for (size_t i = 0; i < errorLabels.size(); ++i) {
      if (!errorLabels[i]) continue;
      errorLabels[i]->setText(form.errors[i]);
      errorLabels[i]->setVisible(!form.errors[i].isEmpty());
    }
  }
};

}  // namespace

std::pair<QPushButton*, QPushButton*> serverConfigImportExportButtons(WindowContext& window, ServerSettings& settings,
                                                                      ServerConfigForm* form,
                                                                      std::function<void()> showErrors) {
  const auto make = [&window](const QString& name, const QString& icon, const QString& tip) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFlat(true);
    button->setIcon(QIcon(svgPixmap(icon, QSize(18, 18), svgColor(QColor(Qt::gray)))));
    const QString text = translated(window, tip);
    button->setToolTip(text);
    button->setAccessibleName(text);
    return button;
  };
  QPushButton* import = make("importServerConfig", ":/assets/restore.svg", "Import server config");
  QPushButton* exporting = make("exportServerConfig", ":/assets/open_in_new.svg", "Export Server Config");
  ServerSettings* held = &settings;
  QObject::connect(import, &QPushButton::clicked, import, [held, form, showErrors] {
    held->importConfig(form, QApplication::clipboard()->text(), showErrors);
  });
  WindowContext* owner = &window;
  QObject::connect(exporting, &QPushButton::clicked, exporting, [owner, form] {
    const auto text = [form](size_t i) { return form->fields[i] ? form->fields[i]->text().trimmed() : QString(); };
    const QString encoded = ServerConfig{text(0), text(1), text(2), text(3)}.encode();
    qDebug().noquote() << "ServerConfig export: " + encoded;
    QApplication::clipboard()->setText(encoded);
    showToast(*owner, translated(*owner, "Export server configuration successfully"));
  });
  return {import, exporting};
}

QCoro::Task<> showServerSettings(WindowContext& window, UserModel* user, std::function<void()> rebuild) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  QPointer<WindowContext> guard(&window);
  QCoro::Task<BridgeResult<QString>> reading = core->mainGetOptions();
  const BridgeResult<QString> options = co_await reading;
  if (windowGone(guard)) co_return;
  QVariantMap stored;
  if (!options) {
    qDebug().noquote() << "Invalid server config: " + options.error().message;
  } else {
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(options.value().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
      qDebug().noquote() << "Invalid server config: " + error.errorString();
    } else {
      stored = parsed.object().toVariantMap();
    }
  }
  QCoro::Task<> showing = showServerSettingsWithValue(window, user, ServerConfig::fromOptions(stored), std::move(rebuild));
  co_await showing;
}

QCoro::Task<> showServerSettingsWithValue(WindowContext& window, UserModel* user, ServerConfig config,
                                          std::function<void()> rebuild) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  auto state = std::make_shared<ServerDialogState>();
  if (!user) {
    state->ownUser = std::make_unique<UserModel>();
    user = state->ownUser.get();
  }
  WindowContext* owner = &window;
  state->settings = std::make_unique<ServerSettings>(
      *core, *user,
      ServerSettings::Hooks{.translate = [owner](const QString& key) { return translated(*owner, key); },
                            .showToast = [owner](const QString& key) { showToast(*owner, translated(*owner, key)); }});
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([owner, state, config, rebuild](DialogHandle handle) {
        auto* content = new QWidget;
        content->setMinimumWidth(500);
        auto* grid = new QGridLayout(content);
        const std::array<QString, 4> labels{translated(*owner, "ID Server"), translated(*owner, "Relay Server"),
                                            translated(*owner, "API Server"), "Key"};
        const std::array<QString, 4> values{config.idServer, config.relayServer, config.apiServer, config.key};
        const std::array<const char*, 4> names{"idServer", "relayServer", "apiServer", "key"};
        for (size_t i = 0; i < 4; ++i) {
          auto* label = new QLabel(labels[i]);
          label->setFixedWidth(120);
          auto* field = new QLineEdit(values[i]);
          field->setObjectName(names[i]);
          field->setAccessibleName(labels[i]);
          label->setBuddy(field);
          state->form.fields[i] = field;
          const int row = static_cast<int>(i) * 3;
          grid->addWidget(label, row, 0);
          grid->addWidget(field, row, 1);
          if (i < 3) {
            if (i == 2) {
              grid->addWidget(new ApiServerWarning(*owner, field, state->form.fields[0],
                                                   translated(*owner, "api_server_connection_tip"),
                                                   translated(*owner, "api_server_empty_tip")),
                              row + 2, 1);
            }
            auto* error = new QLabel;
            error->setObjectName(QString(names[i]) + "Error");
            error->setStyleSheet("color: red;");
            error->hide();
            state->errorLabels[i] = error;
            grid->addWidget(error, row + 1, 1);
          }
        }
        QProgressBar* progress = thinBusyBar();
        state->progress = progress;
        grid->addWidget(progress, 12, 0, 1, 2);
        state->form.fields[0]->setFocus();

        auto* title = new QWidget;
        auto* titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto* titleText = new QLabel(translated(*owner, "ID/Relay Server"));
        QFont font = titleText->font();
        font.setPixelSize(20);
        titleText->setFont(font);
        titleRow->addWidget(titleText, 1);
        auto [import, exporting] =
            serverConfigImportExportButtons(*owner, *state->settings, &state->form, [state] { state->showErrors(); });
        titleRow->addWidget(import);
        titleRow->addWidget(exporting);

        auto cancel = [state, handle] {
          state->closed = true;
          handle.close(QVariant());
        };
        auto submit = [owner, state, handle, rebuild] {
          if (!state->progress || state->progress->isVisible()) return;
          state->progress->show();
          const auto text = [state](size_t i) {
            return state->form.fields[i] ? state->form.fields[i]->text().trimmed() : QString();
          };
          const ServerConfig typed{text(0), text(1), text(2), text(3)};
          spawnTask([owner, state, handle, rebuild, typed]() -> QCoro::Task<> {
            // The checks fill the error texts only: what was typed stays in the fields.
            ServerConfigForm errorsOnly;
            QCoro::Task<bool> storing =
                state->settings->setServerConfig(&errorsOnly, typed, [state] { return !state->closed; });
            const bool stored = co_await storing;
            if (state->closed && !stored) co_return;
            state->form.errors = errorsOnly.errors;
            if (state->progress) state->progress->hide();
            if (stored) {
              handle.close(QVariant());
              showToast(*owner, translated(*owner, "Successful"));
              if (rebuild) rebuild();
            } else {
              showToast(*owner, translated(*owner, "Failed"));
              state->showErrors();
            }
          });
        };
        QPushButton* cancelButton = dialogButton(*owner, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("Cancel");
        QPushButton* ok = dialogButton(*owner, "OK", submit);
        ok->setObjectName("OK");
        CustomAlertDialog::Options alert;
        alert.titleWidget = title;
        alert.content = content;
        alert.actions = {cancelButton, ok};
        alert.contentBoxWidth = 500;
        auto* dialog = new CustomAlertDialog(alert, handle.parent);
        dialog->setObjectName("serverSettings");
        return dialog;
      });
  co_await shown;
  state->closed = true;
}

}  // namespace vantor::ui
