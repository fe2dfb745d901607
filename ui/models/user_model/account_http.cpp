// The account's requests through the window's HTTP service.
#include "ui/models/user_model/user_model.h"

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

AccountHttp AccountHttp::of(WindowContext& window) {
  WindowContext* w = &window;
  AccountHttp http;
  http.post = [w](QString, std::optional<HttpHeaders>, std::optional<QString>) -> QCoro::Task<BridgeResult<HttpResponse>> {
    (void)w;
    co_return bridge::BridgeError{"NETWORK_ERROR", "POST is not available", {}};
  };
  http.get = [w](QString url) {
    HttpHeaders headers = qvVersionHeaders();
    headers["Content-Type"] = "application/json";
    return httpGet(*w, std::move(url), std::move(headers));
  };
  return http;
}

}  // namespace vantor::ui
