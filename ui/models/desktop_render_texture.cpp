#include "ui/models/desktop_render_texture.h"

#include <QDebug>

#include "texture_rgba_renderer/texture_renderer.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {

int32_t SessionTexturePort::nextTextureKey() {
  // Key 0 is handle 0: the core delivers nothing to it.
  bridge::Bridge* bridge = ffi_.context().bridge();
  if (!bridge) return 0;
  const bridge::BridgeResult<int32_t> key = bridge->getNextTextureKey();
  if (key) return key.value();
  qWarning().noquote() << "no texture key: " + key.error().message;
  return 0;
}

void SessionTexturePort::registerPixelbufferTexture(int64_t display, uint64_t handle) {
  const bridge::BridgeResult<bridge::Unit> registered =
      ffi_.registerPixelbufferTexture(session_, static_cast<uint64_t>(display), handle);
  if (!registered) qWarning().noquote() << "texture registration failed: " + registered.error().message;
}

// Everything a texture needs while it is released, so that it may outlive the model.
struct TextureModel::PixelbufferTexture {
  PixelbufferTexture(PlatformFfi& ffi, QUuid session, int display)
      : display(display),
        port(ffi, session),
        texture(renderer, port, display,
                [&clock = ffi.context().clock()](std::chrono::milliseconds delay) { return clock.sleep(delay); }) {}
  int display;
  SessionTexturePort port;
  RegistryTexturePlatform platform;
  TextureRgbaRenderer renderer{platform};
  DisplayTexture texture;
};

struct TextureModel::GpuTexture {
  GpuTexture(PlatformFfi& ffi, QUuid session, int display) : ffi(ffi), session(session), display(display) {
    bridge::Bridge* bridge = ffi.context().bridge();
    const std::optional<bridge::BridgeResult<bool>> has =
        bridge ? std::optional(bridge->mainHasGpuTextureRender()) : std::nullopt;
    supported = has && *has && has->value();
  }
  PlatformFfi& ffi;
  QUuid session;
  int display;
  bool supported = false;
  bool destroying = false;
  int64_t textureId = -1;
  std::optional<int64_t> output;
  UiGpuTextureRenderer renderer;
};

namespace {

QString describe(const QString& what, const QString& peerId, int display) {
  return what + " texture: peerId: " + peerId + " display:" + QString::number(display);
}

}  // namespace

QCoro::Task<> TextureModel::release(std::shared_ptr<PixelbufferTexture> held, QString peerId) {
  const int64_t id = held->texture.textureId();
  QCoro::Task<> destroying = held->texture.destroy(true);
  co_await destroying;
  // Still there when another release of it runs.
  if (id == -1 || held->texture.created()) co_return;
  qDebug().noquote() << describe("destroy pixelbuffer", peerId, held->display) + ", textureId:" + QString::number(id);
}

QCoro::Task<> TextureModel::release(std::shared_ptr<GpuTexture> held, QString peerId) {
  GpuTexture& gpu = *held;
  if (gpu.destroying || !gpu.supported || gpu.textureId == -1) co_return;
  gpu.destroying = true;
  const bridge::BridgeResult<bridge::Unit> stopped =
      gpu.ffi.registerGpuTexture(gpu.session, static_cast<uint64_t>(gpu.display), 0);
  if (!stopped) qWarning().noquote() << "gpu texture registration failed: " + stopped.error().message;
  QCoro::Task<> pausing = gpu.ffi.context().clock().sleep(Millis(100));
  co_await pausing;
  const int64_t id = std::exchange(gpu.textureId, -1);
  gpu.renderer.unregisterTexture(id);
  gpu.destroying = false;
  qDebug().noquote() << describe("destroy gpu", peerId, gpu.display) + ", textureId:" + QString::number(id) +
                            ", output:" + QString::number(gpu.output.value_or(0));
}

void TextureModel::Control::setTextureType(bool isGpu) {
  isGpuTexture = isGpu;
  textureId->set(isGpu ? gpuTextureId : rgbaTextureId);
}

void TextureModel::Control::setRgbaTextureId(int64_t id) {
  rgbaTextureId = id;
  if (!isGpuTexture) textureId->set(id);
}

void TextureModel::Control::setGpuTextureId(int64_t id) {
  gpuTextureId = id;
  if (isGpuTexture) textureId->set(id);
}

TextureModel::TextureModel(TextureModelSession& session, PlatformFfi& ffi, QUuid sessionId)
    : session_(session), ffi_(ffi), sessionId_(sessionId) {}

TextureModel::~TextureModel() = default;

TextureModel::Control& TextureModel::ensureControl(int display) { return controls_[display]; }

void TextureModel::updateCurrentDisplay(int display) {
  if (display == -1) {
    const int shown = session_.shownDisplayCount();
    for (int i = 0; i < shown; ++i) create(i);
    return;
  }
  create(display);
  const int count = session_.displayCount();
  for (int i = 0; i < count; ++i) {
    if (i != display) remove(i);
  }
}

void TextureModel::create(int display) {
  if (!pixelbufferTextures_.contains(display)) {
    auto texture = std::make_shared<PixelbufferTexture>(ffi_, sessionId_, display);
    pixelbufferTextures_.emplace(display, texture);
    // A plugin that makes no texture leaves the display drawing nothing from it.
    if (texture->texture.create()) {
      setRgbaTextureId(display, texture->texture.textureId());
      qDebug().noquote() << describe("create pixelbuffer", session_.peerId(), display) +
                                ", textureId:" + QString::number(texture->texture.textureId()) +
                                ", texturePtr:" + QString::number(texture->texture.handle());
    }
  }
  if (!gpuTextures_.contains(display)) {
    auto texture = std::make_shared<GpuTexture>(ffi_, sessionId_, display);
    gpuTextures_.emplace(display, texture);
    if (!texture->supported) return;
    const std::optional<int64_t> id = texture->renderer.registerTexture();
    if (!id) return;
    texture->textureId = *id;
    setGpuTextureId(display, *id);
    texture->output = texture->renderer.output(*id);
    if (!texture->output) return;
    const bridge::BridgeResult<bridge::Unit> registered =
        ffi_.registerGpuTexture(sessionId_, static_cast<uint64_t>(display), static_cast<uint64_t>(*texture->output));
    if (!registered) qWarning().noquote() << "Failed to register gpu texture:" + registered.error().message;
    qDebug().noquote() << describe("create gpu", session_.peerId(), display) + ", textureId:" +
                              QString::number(*id) + ", output:" + QString::number(*texture->output);
  }
}

void TextureModel::remove(int display) {
  if (auto found = controls_.find(display); found != controls_.end()) {
    // A view still watching it stops drawing the texture that goes.
    found->second.textureId->set(-1);
    controls_.erase(found);
  }
  if (auto found = pixelbufferTextures_.find(display); found != pixelbufferTextures_.end()) {
    QCoro::Task<> releasing = release(found->second, session_.peerId());
    pixelbufferTextures_.erase(found);
  }
  if (auto found = gpuTextures_.find(display); found != gpuTextures_.end()) {
    QCoro::Task<> releasing = release(found->second, session_.peerId());
    gpuTextures_.erase(found);
  }
}

void TextureModel::setTextureType(int display, bool gpuTexture) {
  const QString type = gpuTexture ? "true" : "false";
  qDebug().noquote() << "setTextureType: display=" + QString::number(display) + ", isGpuTexture=" + type;
  ensureControl(display).setTextureType(gpuTexture);
  if (session_.supportsMultiUiSession()) return;
  const int current = session_.currentDisplay();
  if (current == display) return;
  qDebug().noquote() << "setTextureType: currentDisplay=" + QString::number(current) + ", isGpuTexture=" + type;
  ensureControl(current).setTextureType(gpuTexture);
}

QCoro::Task<> TextureModel::onRemotePageDispose(bool) {
  // Copies: the maps may change while a release waits.
  const std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbuffers = pixelbufferTextures_;
  const std::map<int, std::shared_ptr<GpuTexture>> gpus = gpuTextures_;
  const QString peerId = session_.peerId();
  for (const auto& entry : pixelbuffers) {
    QCoro::Task<> releasing = release(entry.second, peerId);
    co_await releasing;
  }
  for (const auto& entry : gpus) {
    QCoro::Task<> releasing = release(entry.second, peerId);
    co_await releasing;
  }
}

}  // namespace vantor::ui
