// The application the texture benchmark runs: the shell with one plugin whose
// texture 1 gets a 3840 x 2160 frame 60 times a second from a thread of the
// plugin's, for as long as the run lasts. TEXTURE_BENCH_KIND picks the kind:
//   rgba, bgra  a pixel handler giving the newest of two prebuilt buffers;
//   pushed      the same buffers pushed with MarkTextureFrameAvailable(id, frame);
//   gpu         two textures of the plugin's, cleared in turn on its own
//               context, each handed over with a fence;
//   named       one texture drawn once, handed over with no fence, its frame
//               marked as often: naming a texture with no upload, the floor of gpu;
//   busy        named, while the plugin clears a texture it never hands over as
//               often as gpu draws: the same floor with gpu's drawing going on.
#include <GL/glcorearb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

std::shared_ptr<const PixelBuffer> filled(uint8_t value, tarnwick::PixelFormat format) {
  return std::make_shared<const PixelBuffer>(
      PixelBuffer{std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4, value), kWidth, kHeight, format});
}

class benchPlugin : public tarnwick::PluginTexture, public tarnwick::PluginShutdown {
 public:
  explicit benchPlugin(std::string kind) : kind_(std::move(kind)) {}

  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override { return {}; }

  Error InitPluginTexture(tarnwick::TextureRegistrar& registry) override {
    if (kind_ == "rgba" || kind_ == "bgra" || kind_ == "pushed") {
      const auto format = kind_ == "bgra" ? tarnwick::PixelFormat::BGRA : tarnwick::PixelFormat::RGBA;
      buffers_ = {filled(64, format), filled(192, format)};
      const bool pushed = kind_ == "pushed";
      tarnwick::Expected<int64_t> id =
          pushed ? registry.RegisterPushedTexture() : registry.RegisterTexture([this](int64_t, int64_t) {
            std::lock_guard lock(mutex_);
            return std::make_pair(true, current_);
          });
      if (!id) return id.error();
      thread_ = std::thread([this, &registry, pushed, id = *id] { produce(registry, pushed, id); });
      return {};
    }
    if (kind_ == "gpu" || kind_ == "named" || kind_ == "busy") {
      tarnwick::Expected<std::unique_ptr<tarnwick::GLContext>> context = registry.CreateGLContext();
      if (!context) return context.error();
      context_ = std::move(*context);
      tarnwick::Expected<int64_t> id = registry.RegisterGpuTexture([this](int64_t, int64_t) { return frame(); });
      if (!id) return id.error();
      thread_ = std::thread([this, &registry, id = *id] { render(registry, id); });
      return {};
    }
    return Error("TEXTURE_BENCH_KIND must be rgba, bgra, pushed, gpu, named or busy, not \"" + kind_ + "\"");
  }

  void ShutdownPlugin() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    context_.reset();
  }

 private:
  void produce(tarnwick::TextureRegistrar& registry, bool pushed, int64_t id) {
    auto next = std::chrono::steady_clock::now();
    for (size_t frame = 0; !stop_; ++frame) {
      const std::shared_ptr<const PixelBuffer>& buffer = buffers_[frame % 2];
      Error told;
      if (pushed) {
        told = registry.MarkTextureFrameAvailable(id, buffer);
      } else {
        {
          std::lock_guard lock(mutex_);
          current_ = buffer;
        }
        told = registry.MarkTextureFrameAvailable(id);
      }
      if (told) return;  // the run has ended
      next += kFramePeriod;
      std::this_thread::sleep_until(next);
    }
  }

  // Main thread: the newest fenced texture; a texture the engine holds is not drawn into again until released.
  std::optional<GpuTextureFrame> frame() {
    std::lock_guard lock(mutex_);
    if (ready_ < 0) return std::nullopt;
    const int index = ready_;
    ++held_[index];
    return GpuTextureFrame{
        .Name = names_[index], .Width = kWidth, .Height = kHeight, .Fence = fences_[index], .Release = [this, index] {
          std::lock_guard lock(mutex_);
          --held_[index];
        }};
  }

  void render(tarnwick::TextureRegistrar& registry, int64_t id) {
    if (!context_->MakeCurrent()) return;
    auto look = [this](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(context_->ProcAddress(name));
    };
    PFNGLGENTEXTURESPROC genTextures;
    PFNGLBINDTEXTUREPROC bindTexture;
    PFNGLTEXIMAGE2DPROC texImage2D;
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D;
    PFNGLCLEARCOLORPROC clearColor;
    PFNGLCLEARPROC clear;
    PFNGLFENCESYNCPROC fenceSync;
    PFNGLDELETESYNCPROC deleteSync;
    PFNGLFLUSHPROC flush;
    PFNGLDELETETEXTURESPROC deleteTextures;
    look(genTextures, "glGenTextures");
    look(bindTexture, "glBindTexture");
    look(texImage2D, "glTexImage2D");
    look(genFramebuffers, "glGenFramebuffers");
    look(bindFramebuffer, "glBindFramebuffer");
    look(framebufferTexture2D, "glFramebufferTexture2D");
    look(clearColor, "glClearColor");
    look(clear, "glClear");
    look(fenceSync, "glFenceSync");
    look(deleteSync, "glDeleteSync");
    look(flush, "glFlush");
    look(deleteTextures, "glDeleteTextures");
    GLuint framebuffer = 0;
    genFramebuffers(1, &framebuffer);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    genTextures(3, names_.data());
    for (GLuint name : names_) {
      bindTexture(GL_TEXTURE_2D, name);
      texImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    const bool animated = kind_ == "gpu";
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; !stop_; ++frame) {
      const int index = frame % 2;
      bool free;
      {
        std::lock_guard lock(mutex_);
        free = held_[index] == 0 && (animated || ready_ < 0);
      }
      if (kind_ == "busy" && !free) {
        // The drawing of gpu, into the texture never handed over, with no fence.
        framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, names_[2], 0);
        clearColor(index == 0 ? 0.25F : 0.75F, 0.5F, 0.5F, 1);
        clear(GL_COLOR_BUFFER_BIT);
        flush();
      }
      if (free) {
        framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, names_[index], 0);
        clearColor(index == 0 ? 0.25F : 0.75F, 0.5F, 0.5F, 1);
        clear(GL_COLOR_BUFFER_BIT);
        GLsync fence = animated ? fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
        flush();
        GLsync old;
        {
          std::lock_guard lock(mutex_);
          old = fences_[index];
          fences_[index] = fence;
          ready_ = index;
        }
        if (old != nullptr) deleteSync(old);
      }
      // Marked every period in both kinds, so that the floor differs only by the drawing and the fence.
      if (registry.MarkTextureFrameAvailable(id)) break;
      next += kFramePeriod;
      std::this_thread::sleep_until(next);
    }
    for (GLsync fence : fences_) {
      if (fence != nullptr) deleteSync(fence);
    }
    deleteTextures(3, names_.data());
    context_->Release();
  }

  const std::string kind_;
  std::array<std::shared_ptr<const PixelBuffer>, 2> buffers_;
  std::unique_ptr<tarnwick::GLContext> context_;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::shared_ptr<const PixelBuffer> current_;  // under mutex_
  std::array<GLuint, 3> names_{};               // the two handed over in turn; busy's third, never handed over
  std::array<GLsync, 2> fences_{};              // under mutex_
  std::array<int, 2> held_{};                   // under mutex_
  int ready_ = -1;                              // under mutex_
};

}  // namespace

int main() {
  const char* kind = std::getenv("TEXTURE_BENCH_KIND");
  std::vector<tarnwick::Option> options = {
      tarnwick::AddPlugin(std::make_shared<benchPlugin>(kind != nullptr ? kind : ""))};
  if (Error error = tarnwick::Run(std::move(options))) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  return 0;
}
