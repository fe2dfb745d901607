// The account's requests through the window's HTTP service.
#include "ui/models/user_model/user_model.h"

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

AccountHttp AccountHttp::of(WindowContext& window) {
  // The window outlives every model made for it.
  WindowContext* w = &window;
  AccountHttp made;
  made.post = [w](QString url, std::optional<HttpHeaders> headers, std::optional<QString> body) {
    return http::post(*w, std::move(url), std::move(headers), std::move(body));
  };
  made.get = [w](QString url) { return http::get(*w, std::move(url)); };
  return made;
}

}  // namespace vantor::ui
