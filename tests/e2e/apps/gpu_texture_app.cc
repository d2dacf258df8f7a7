// A test application: the shell with one plugin that offers the newer kinds of
// external texture, so end-to-end tests can have the engine stand-in draw them.
//
// At start the plugin registers, in this order (so with ids 1 to 3):
//   1. a 2 x 2 RGBA buffer (red, green, blue, white);
//   2. the same pixels as a BGRA buffer;
//   3. a GPU texture: on a thread of its own, on the context the shell made for
//      it, once the engine has first asked for the texture (so that first draw
//      has no frame), the plugin clears a 2 x 1 texture to magenta (left) and cyan (right)
//      through a framebuffer, fences it, and then marks a frame available for it;
//   4. a pushed texture: a thread of the plugin pushes three 2 x 1 frames one
//      after the other, as fast as it can: red (RGBA), green (RGBA), then blue
//      and white (BGRA), and writes "gpu_texture_app: pushed 3 frames"; before
//      them it pushes a frame short of its pixels and writes what it got;
//   5. a pushed texture streamed: another thread pushes a 2 x 1 frame of a new
//      colour every 10 ms until the run ends.
// The handler of texture 3 hands the fence over with each frame, writing how
// many frames it had given and how many the shell had released by then; each
// release is counted. ShutdownPlugin stops the threads (the render thread
// deletes its objects and lets go of the context) and destroys the context,
// then writes how many frames were given and released.
#include <GL/glcorearb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"
#include "shell/plugin/texture_registrar.h"

namespace {

using tarnwick::Error;
using tarnwick::GpuTextureFrame;
using tarnwick::PixelBuffer;
using tarnwick::PixelFormat;
using tarnwick::internal::log::Printf;

// The entry points the render thread uses, from its own context.
struct Gl {
  PFNGLGENTEXTURESPROC genTextures = nullptr;
  PFNGLBINDTEXTUREPROC bindTexture = nullptr;
  PFNGLTEXIMAGE2DPROC texImage2D = nullptr;
  PFNGLTEXPARAMETERIPROC texParameteri = nullptr;
  PFNGLDELETETEXTURESPROC deleteTextures = nullptr;
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
  PFNGLENABLEPROC enable = nullptr;
  PFNGLSCISSORPROC scissor = nullptr;
  PFNGLCLEARCOLORPROC clearColor = nullptr;
  PFNGLCLEARPROC clear = nullptr;
  PFNGLFENCESYNCPROC fenceSync = nullptr;
  PFNGLDELETESYNCPROC deleteSync = nullptr;
  PFNGLFLUSHPROC flush = nullptr;

  bool load(tarnwick::GLContext& context) {
    bool all = true;
    auto look = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(context.ProcAddress(name));
      all = all && slot != nullptr;
    };
    look(genTextures, "glGenTextures");
    look(bindTexture, "glBindTexture");
    look(texImage2D, "glTexImage2D");
    look(texParameteri, "glTexParameteri");
    look(deleteTextures, "glDeleteTextures");
    look(genFramebuffers, "glGenFramebuffers");
    look(bindFramebuffer, "glBindFramebuffer");
    look(framebufferTexture2D, "glFramebufferTexture2D");
    look(deleteFramebuffers, "glDeleteFramebuffers");
    look(enable, "glEnable");
    look(scissor, "glScissor");
    look(clearColor, "glClearColor");
    look(clear, "glClear");
    look(fenceSync, "glFenceSync");
    look(deleteSync, "glDeleteSync");
    look(flush, "glFlush");
    return all;
  }
};

class gpuTexturePlugin : public tarnwick::PluginTexture, public tarnwick::PluginShutdown {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override { return {}; }

  Error InitPluginTexture(tarnwick::TextureRegistrar& registry) override {
    const std::vector<uint8_t> rgbw = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const std::vector<uint8_t> bgrw = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    for (auto buffer : {std::make_shared<const PixelBuffer>(PixelBuffer{rgbw, 2, 2, PixelFormat::RGBA}),
                        std::make_shared<const PixelBuffer>(PixelBuffer{bgrw, 2, 2, PixelFormat::BGRA})}) {
      tarnwick::Expected<int64_t> id =
          registry.RegisterTexture([buffer](int64_t, int64_t) { return std::make_pair(true, buffer); });
      if (!id) return id.error();
    }
    tarnwick::Expected<int64_t> gpu = registry.RegisterGpuTexture([this](int64_t, int64_t) { return frame(); });
    if (!gpu) return gpu.error();
    tarnwick::Expected<std::unique_ptr<tarnwick::GLContext>> context = registry.CreateGLContext();
    if (!context) return context.error();
    context_ = std::move(*context);
    renderer_ = std::thread([this, &registry, id = *gpu] { render(registry, id); });
    tarnwick::Expected<int64_t> pushed = registry.RegisterPushedTexture();
    if (!pushed) return pushed.error();
    pusher_ = std::thread([&registry, id = *pushed] { push(registry, id); });
    tarnwick::Expected<int64_t> streamed = registry.RegisterPushedTexture();
    if (!streamed) return streamed.error();
    streamer_ = std::thread([this, &registry, id = *streamed] { stream(registry, id); });
    return {};
  }

  void ShutdownPlugin() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    renderer_.join();
    pusher_.join();
    streamer_.join();
    context_.reset();
    Printf("gpu_texture_app: context destroyed; frames given: {}, released: {}", given_.load(), released_.load());
  }

 private:
  static void push(tarnwick::TextureRegistrar& registry, int64_t id) {
    const PixelBuffer frames[] = {
        {{255, 0, 0, 255, 255, 0, 0, 255}, 2, 1, PixelFormat::RGBA},
        {{0, 255, 0, 255, 0, 255, 0, 255}, 2, 1, PixelFormat::RGBA},
        {{255, 0, 0, 255, 255, 255, 255, 255}, 2, 1, PixelFormat::BGRA},
    };
    // A frame short of its pixels is refused, and the texture goes on.
    Error shortOne =
        registry.MarkTextureFrameAvailable(id, std::make_shared<const PixelBuffer>(PixelBuffer{{1, 2, 3}, 2, 1}));
    Printf("gpu_texture_app: short frame: {}", shortOne ? shortOne.Text() : "taken");
    for (const PixelBuffer& frame : frames) {
      if (Error refused = registry.MarkTextureFrameAvailable(id, std::make_shared<const PixelBuffer>(frame))) {
        Printf("gpu_texture_app: push refused: {}", refused.Text());
        return;
      }
    }
    Printf("gpu_texture_app: pushed 3 frames");
  }

  // Frames of a colour of their own, one every 10 ms, whether or not the engine keeps up.
  void stream(tarnwick::TextureRegistrar& registry, int64_t id) {
    for (uint32_t count = 1;; ++count) {
      {
        std::unique_lock lock(mutex_);
        if (stopped_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) return;
      }
      const auto red = static_cast<uint8_t>(count), green = static_cast<uint8_t>(count >> 8);
      auto frame = std::make_shared<const PixelBuffer>(
          PixelBuffer{{red, green, 0, 255, red, green, 0, 255}, 2, 1, PixelFormat::RGBA});
      // Refused once the run has ended; the loop then waits for its stop.
      DropError(registry.MarkTextureFrameAvailable(id, std::move(frame)), "the run has ended");
    }
  }

  // Main thread, at draw time: the rendered texture once there is one.
  std::optional<GpuTextureFrame> frame() {
    std::lock_guard lock(mutex_);
    if (!ready_) {
      asked_ = true;
      stopped_.notify_all();
      return std::nullopt;
    }
    Printf("gpu_texture_app: frame {} given with {} released", given_.load() + 1, released_.load());
    ++given_;
    GpuTextureFrame given = ready_.value();
    given.Release = [this] { ++released_; };
    return given;
  }

  // The plugin's render thread: draws once, hands the frame over, and keeps the
  // texture until the run ends.
  void render(tarnwick::TextureRegistrar& registry, int64_t id) {
    {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return asked_ || stop_; });
      if (stop_) return;
    }
    if (!context_->MakeCurrent()) {
      Printf("gpu_texture_app: the context cannot be made current");
      return;
    }
    Gl gl;
    if (!gl.load(*context_)) {
      Printf("gpu_texture_app: an entry point is missing");
      context_->Release();
      return;
    }
    GLuint texture = 0;
    GLuint framebuffer = 0;
    gl.genTextures(1, &texture);
    gl.bindTexture(GL_TEXTURE_2D, texture);
    gl.texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.texImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.genFramebuffers(1, &framebuffer);
    gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl.enable(GL_SCISSOR_TEST);
    gl.scissor(0, 0, 1, 1);
    gl.clearColor(1, 0, 1, 1);
    gl.clear(GL_COLOR_BUFFER_BIT);
    gl.scissor(1, 0, 1, 1);
    gl.clearColor(0, 1, 1, 1);
    gl.clear(GL_COLOR_BUFFER_BIT);
    GLsync fence = gl.fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    {
      std::lock_guard lock(mutex_);
      ready_ = GpuTextureFrame{.Name = texture, .Width = 2, .Height = 1, .Fence = fence, .Release = {}};
    }
    Error marked = registry.MarkTextureFrameAvailable(id);
    Printf("gpu_texture_app: rendered texture {} on its own thread, marked: {}", texture,
           marked ? marked.Text() : "ok");
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stop_; });
    gl.deleteSync(fence);
    gl.deleteFramebuffers(1, &framebuffer);
    gl.deleteTextures(1, &texture);
    context_->Release();
  }

  std::unique_ptr<tarnwick::GLContext> context_;
  std::thread renderer_;
  std::thread pusher_;
  std::thread streamer_;
  std::mutex mutex_;
  std::condition_variable stopped_;       // stop_ or asked_ changed
  bool asked_ = false;                    // under mutex_: the engine asked before the first frame
  bool stop_ = false;                     // under mutex_
  std::optional<GpuTextureFrame> ready_;  // under mutex_
  std::atomic<int> given_ = 0;
  std::atomic<int> released_ = 0;
};

}  // namespace

int main() {
  std::vector<tarnwick::Option> options = {tarnwick::AddPlugin(std::make_shared<gpuTexturePlugin>())};
  if (Error error = tarnwick::Run(std::move(options))) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  return 0;
}
