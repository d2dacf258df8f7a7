// A test application: the shell with one plugin that offers external textures,
// so end-to-end tests can have the engine stand-in draw them.
//
// At start the plugin registers, in this order (so with ids 1 to 5):
//   1. a 2 x 2 buffer whatever size the engine asks for (red, green, blue, white);
//   2. an empty buffer;
//   3. a buffer that claims 2 x 2 pixels but holds only 15 bytes;
//   4. a handler that has no frame (false);
//   5. a 1 x 1 buffer (grey), so a test can see which texture names were used.
// Then, from a thread of its own, it registers a sixth texture, marks a frame
// available for it and unregisters it, and prints one line with the outcome.
//
// With TEXTURE_APP_LATE_MS=N in the environment, one more thread registers a
// texture N ms after start-up: a test closes the window before, so the thread
// asks for the main loop after it has ended. main() then waits N ms and a little
// more after the run before it returns, so that the attempt happens in the process.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"
#include "shell/plugin/texture_registrar.h"

namespace {

using tarnwick::DropError;
using tarnwick::Error;
using tarnwick::ExternalTextureHanlderFunc;
using tarnwick::PixelBuffer;

ExternalTextureHanlderFunc giving(std::shared_ptr<const PixelBuffer> buffer, bool ok = true) {
  return [buffer = std::move(buffer), ok](int64_t width, int64_t height) {
    tarnwick::internal::log::Printf("texture_app: handler asked for {}x{}", width, height);
    return std::make_pair(ok, buffer);
  };
}

class texturePlugin : public tarnwick::PluginTexture {
 public:
  // lateMs: when the late thread asks for the main loop; 0 for no late thread.
  explicit texturePlugin(int64_t late) : lateMs(late) {}

  Error InitPlugin(tarnwick::plugin::BinaryMessenger&) override { return {}; }

  Error InitPluginTexture(tarnwick::TextureRegistrar& registry) override {
    const std::vector<uint8_t> rgbw = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const ExternalTextureHanlderFunc handlers[] = {
        giving(std::make_shared<const PixelBuffer>(PixelBuffer{rgbw, 2, 2})),
        giving(std::make_shared<const PixelBuffer>(PixelBuffer{{}, 2, 2})),
        giving(std::make_shared<const PixelBuffer>(PixelBuffer{{rgbw.begin(), rgbw.end() - 1}, 2, 2})),
        giving(nullptr, false),
        giving(std::make_shared<const PixelBuffer>(PixelBuffer{{128, 128, 128, 255}, 1, 1})),
    };
    for (const ExternalTextureHanlderFunc& handler : handlers) {
      tarnwick::Expected<int64_t> id = registry.RegisterTexture(handler);
      if (!id) return id.error();
      tarnwick::internal::log::Printf("texture_app: registered texture {}", *id);
    }
    // The main loop has not started yet: this thread waits on the registry's
    // hand-over until the loop drains it. The registry lives until the process
    // ends, so the thread may outlive this call.
    std::thread([&registry, handler = handlers[0]] {
      tarnwick::Expected<int64_t> id = registry.RegisterTexture(handler);
      if (!id) {
        tarnwick::internal::log::Printf("texture_app: thread failed: {}", id.error().Text());
        return;
      }
      Error marked = registry.MarkTextureFrameAvailable(*id);
      Error unregistered = registry.UnregisterTexture(*id);
      tarnwick::internal::log::Printf("texture_app: thread registered {}, marked: {}, unregistered: {}", *id,
                                      marked ? marked.Text() : "ok", unregistered ? unregistered.Text() : "ok");
    }).detach();
    if (lateMs > 0) {
      // The loop has ended by then: the call is refused at once, and must not reach GLFW.
      std::thread([&registry, handler = handlers[0], lateMs = lateMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        DropError(registry.RegisterTexture(handler), "the refusal is what the test expects; it prints nothing");
      }).detach();
    }
    return {};
  }

 private:
  const int64_t lateMs;
};

}  // namespace

int main() {
  const char* late = std::getenv("TEXTURE_APP_LATE_MS");
  const int64_t lateMs = late != nullptr ? std::atoll(late) : 0;
  std::vector<tarnwick::Option> options = {tarnwick::AddPlugin(std::make_shared<texturePlugin>(lateMs))};
  if (Error error = tarnwick::Run(std::move(options))) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  if (lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lateMs + 300));
  return 0;
}
