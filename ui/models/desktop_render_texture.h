// The render textures of a session's shown displays. Every shown display gets a pixel-buffer
// texture of the process's registry, registered with the core, which then writes that display's
// frames into it itself, and a GPU texture that stays inert while the core has no GPU rendering
// (`main_has_gpu_texture_render` false). The core says per display which of the two it uses
// (texture notices); the image area draws the id `getTextureId` gives for the display (-1 draws
// nothing). Releasing a texture always tells the core handle 0 first and waits 100 ms on the
// window's clock for frames on their way, also when a page goes without closing its session.
// Owned by the session object, GUI thread.
//
// What it needs of its session is the narrow `TextureModelSession`, implemented by the session
// object. Wiring: `updateCurrentDisplay` at the start and whenever a page builds its image area,
// `setTextureType` for every texture notice, `onRemotePageDispose` when the page goes.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "texture_rgba_renderer/display_texture.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class PlatformFfi;

// The core's side of one session's pixel-buffer textures, through the window's bridge holder.
class SessionTexturePort : public TextureCorePort {
 public:
  SessionTexturePort(PlatformFfi& ffi, QUuid session) : ffi_(ffi), session_(session) {}
  int32_t nextTextureKey() override;
  void registerPixelbufferTexture(int64_t display, uint64_t handle) override;

 private:
  PlatformFfi& ffi_;
  QUuid session_;
};

class TextureModelSession {
 public:
  virtual ~TextureModelSession() = default;
  virtual QString peerId() const = 0;
  // The number of the peer's displays, and of those this session shows (all of them for -1).
  virtual int displayCount() const = 0;
  virtual int shownDisplayCount() const = 0;
  // Whether the peer shows its displays in separate sessions (no mirrored texture type then).
  virtual bool supportsMultiUiSession() const = 0;
  // The peer's current display as this window's shared state holds it.
  virtual int currentDisplay() const = 0;
};

class TextureModel {
 public:
  // `session` and `ffi` outlive the model; textures being released may outlive it.
  TextureModel(TextureModelSession& session, PlatformFfi& ffi, QUuid sessionId);
  ~TextureModel();
  TextureModel(const TextureModel&) = delete;
  TextureModel& operator=(const TextureModel&) = delete;

  // Makes the textures of display `display` (all shown displays for -1) and, for one display,
  // releases those of every other one.
  void updateCurrentDisplay(int display);
  // A texture notice: the display (and on a peer without multiple sessions the current display
  // too) draws its GPU or its pixel-buffer texture.
  void setTextureType(int display, bool gpuTexture);
  void setRgbaTextureId(int display, int64_t id) { ensureControl(display).setRgbaTextureId(id); }
  void setGpuTextureId(int display, int64_t id) { ensureControl(display).setGpuTextureId(id); }
  // The id the display's image area draws; when the display's textures go, it turns -1 and a
  // later call gives a new one.
  std::shared_ptr<Observable<int64_t>> getTextureId(int display) { return ensureControl(display).textureId; }

  // Releases every texture, pixel-buffer ones first, one after the other. `closeSession` does not
  // change the order: the core is told handle 0 before each release either way.
  QCoro::Task<> onRemotePageDispose(bool closeSession);
  QCoro::Task<> onViewCameraPageDispose(bool closeSession) { return onRemotePageDispose(closeSession); }

 private:
  struct Control {
    std::shared_ptr<Observable<int64_t>> textureId = std::make_shared<Observable<int64_t>>(-1);
    int64_t rgbaTextureId = -1;
    int64_t gpuTextureId = -1;
    bool isGpuTexture = false;
    void setTextureType(bool isGpu);
    void setRgbaTextureId(int64_t id);
    void setGpuTextureId(int64_t id);
  };
  struct PixelbufferTexture;
  struct GpuTexture;

  // Each holds its texture until the release is done, whether or not the model is still there.
  static QCoro::Task<> release(std::shared_ptr<PixelbufferTexture> held, QString peerId);
  static QCoro::Task<> release(std::shared_ptr<GpuTexture> held, QString peerId);

  Control& ensureControl(int display);
  void create(int display);
  void remove(int display);

  TextureModelSession& session_;
  PlatformFfi& ffi_;
  QUuid sessionId_;
  std::map<int, Control> controls_;
  std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbufferTextures_;
  std::map<int, std::shared_ptr<GpuTexture>> gpuTextures_;
};

}  // namespace vantor::ui
