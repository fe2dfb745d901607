#include "ui/common/widgets/api_server_warning.h"

#include <QDebug>
#include <QUrl>

#include "ui/common/api_server_resolution.h"

namespace vantor::ui {

bool shouldWarnApiServer(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  if (parsed.scheme() != "http") return false;
  const QString host = parsed.host();
  return host != "localhost" && host != "127.0.0.1" && host != "::1";
}

ApiServerWarning::ApiServerWarning(WindowContext& window, QLineEdit* apiField, QLineEdit* idField, QString filledText,
                                   QString emptyText, QWidget* parent)
    : QLabel(parent),
      window_(window),
      api_(apiField),
      id_(idField),
      filledText_(std::move(filledText)),
      emptyText_(std::move(emptyText)) {
  setObjectName("apiServerWarning");
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setWordWrap(true);
  setStyleSheet("color: #F57C00;");
  for (QLineEdit* field : {apiField, idField}) {
    if (field) connect(field, &QLineEdit::textChanged, this, [this] { redraw(); });
  }
  redraw();
}

void ApiServerWarning::redraw() {
  const QString api = api_ ? api_->text().trimmed() : QString();
  const QString custom = id_ ? id_->text().trimmed() : QString();
  const BridgeResult<QString> url = resolveApiServer(window_, api, custom);
  if (!url) {
    qInfo().noquote() << "while resolving the API server warning:" << url.error().message;
    clear();
    hide();
    return;
  }
  if (!shouldWarnApiServer(url.value())) {
    clear();
    hide();
    return;
  }
  setText(api.isEmpty() ? emptyText_ : filledText_);
  show();
}

}  // namespace vantor::ui
