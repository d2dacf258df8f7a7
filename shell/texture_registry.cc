/*
 * Keeps the table of external textures and turns plugin frames into OpenGL textures the engine can
 * draw. A registration goes through add into channels and on to the engine; when the engine asks
 * for a frame, handleExternalTexture looks the id up and branches on its kind: pixels are uploaded
 * here, a GPU frame passes through gpuFrame, a pushed one comes from the shared TextureUploader.
 * Work from other threads reaches the engine through runOnMainThread. Registrations are held by
 * shared_ptr, so one being drawn outlives its erasure, and its removed flag makes the draw give
 * up.
 */
#include "shell/texture_registry.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string_view>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/opengl.h"
#include "shell/internal/shared_context.h"
#include "shell/loop/event_loop.h"

namespace tarnwick {
namespace {

// A call a main loop that has ended refused: the engine has shut down, and says so as it would itself.
Error notRunning(std::string_view call) {
  return embedder::AsError(embedder::ResultEngineNotRunning, call);
}

Error noHandler(int64_t textureID) {
  return Error(fmt::format("no texture handler found for Texture ID: {}", textureID));
}

// Whether the buffer holds all the pixels it claims, so the upload never reads past its end.
bool holdsItsPixels(const PixelBuffer& buffer) {
  if (buffer.Width <= 0 || buffer.Height <= 0) return false;
  // Width * Height fits 64 bits for any two ints; times four it might not, so divide instead.
  return static_cast<uint64_t>(buffer.Width) * static_cast<uint64_t>(buffer.Height) <= buffer.Pix.size() / 4;
}

Error makeCurrent(GLFWwindow* window) {
  // Skips a needless switch. A null window never takes this shortcut, though it would equal the
  // null GLFW gives when no context is current.
  if (glfwGetCurrentContext() == window && window != nullptr) return {};
  glfwMakeContextCurrent(window);
  return internal::glfw::TakeError();
}

// The entry points are loaded once in the process, on the first frame that holds
// an external texture. When that fails no texture is ever drawn, and no OpenGL
// call is made through an entry point that was never loaded.
bool openGLReady(GLFWwindow* window) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [window] {
    Error failed = makeCurrent(window);
    if (!failed) failed = internal::opengl::Init();
    if (failed) {
      internal::log::Line(failed.Wrap("TextureRegistry gl init failed").Text());
      // Returning normally marks the once_flag as done, so a failed set-up is neither tried nor
      // logged again and ready stays false.
      return;
    }
    ready = true;
  });
  return ready;
}

}  // namespace

TextureRegistry::TextureRegistry(embedder::FlutterEngine& engine, GLFWwindow* window,
                                 std::function<void()> wakeMainLoop)
    : window(window),
      engine(engine),
      wakeMainLoop(wakeMainLoop ? std::move(wakeMainLoop) : std::function<void()>(postEmptyEvent)) {}

std::shared_ptr<TextureUploader> TextureRegistry::uploaderNow() {
  // The lock covers only the copy of the pointer; the caller's copy keeps the uploader alive
  // afterwards.
  std::lock_guard lock(uploaderLock);
  return uploader;
}

bool TextureRegistry::onMainThread() const {
  // The callback is wired before the engine runs; until then only the main thread exists.
  return !engine.TaskRunnerRunOnCurrentThread || engine.TaskRunnerRunOnCurrentThread();
}

bool TextureRegistry::runOnMainThread(const std::function<void()>& f) {
  // Callers pass lambdas that write to their own locals by reference, which relies on Run not
  // returning while f may still run.
  return engineTasker.Run(f, onMainThread(), wakeMainLoop);
}

std::shared_ptr<TextureRegistry::externalTextureHanlder> TextureRegistry::lookUp(int64_t textureID) {
  std::shared_lock lock(channelsLock);
  auto found = channels.find(textureID);
  return found != channels.end() ? found->second : nullptr;
}

bool TextureRegistry::makeContextCurrent() {
  internal::assertMainThread();
  if (Error failed = makeCurrent(window)) {
    internal::log::Line(failed.Wrap("TextureRegistry cannot make the window's context current").Text());
    return false;
  }
  return true;
}

std::optional<embedder::FlutterOpenGLTexture> TextureRegistry::handleExternalTexture(int64_t textureID, int64_t width,
                                                                                     int64_t height) {
  internal::assertMainThread();
  // The result is acted on only after the look-up, so an unknown id is logged even when OpenGL
  // could not be loaded.
  bool ready = openGLReady(window);
  std::shared_ptr<externalTextureHanlder> registration = lookUp(textureID);
  if (!registration) {
    internal::log::Line(noHandler(textureID).Text());
    return std::nullopt;
  }
  if (!ready) return std::nullopt;
  if (registration->gpu) return gpuFrame(textureID, *registration, width, height);
  if (registration->pushed) {
    // The uploader's Frame may wait on a fence, an OpenGL call, so the window's context has to be
    // current before it.
    if (registration->removed || !makeContextCurrent()) return std::nullopt;
    std::shared_ptr<TextureUploader> uploads = uploaderNow();
    return uploads ? uploads->Frame(textureID) : std::nullopt;
  }

  auto [ok, buffer] = registration->handle(width, height);
  // The handler may have unregistered its own texture. On this thread that runs at once and
  // deletes the OpenGL texture, so going on would create a new one that no later call deletes.
  if (!ok || !buffer || buffer->Pix.empty() || registration->removed) return std::nullopt;
  if (!holdsItsPixels(*buffer)) {
    internal::log::Printf("refused the pixel buffer of Texture ID {}: {} bytes do not hold {}x{} RGBA pixels",
                          textureID, buffer->Pix.size(), buffer->Width, buffer->Height);
    return std::nullopt;
  }
  // Done after the handler has run, because plugin code may have left another context current.
  if (!makeContextCurrent()) return std::nullopt;

  if (registration->texture == 0) internal::opengl::CreateTexture(registration->texture);
  internal::opengl::BindTexture(registration->texture);
  // Both formats land in the same RGBA storage, so only a new size makes the image anew.
  const bool sameSize = buffer->Width == registration->imageWidth && buffer->Height == registration->imageHeight;
  // The stored size starts at 0x0, so a first 640x480 frame makes a new image, a second one is
  // written into it, and an 800x600 frame makes a new image again.
  internal::opengl::WritePixels(sameSize ? internal::opengl::Write::IntoImage : internal::opengl::Write::NewImage,
                                buffer->Format, buffer->Width, buffer->Height, buffer->Pix.data());
  registration->imageWidth = buffer->Width;
  registration->imageHeight = buffer->Height;
  // No Release is set here: the texture stays with the registration, which reuses it for the next
  // frame until UnregisterTexture deletes it.
  embedder::FlutterOpenGLTexture uploaded;
  uploaded.Target = internal::opengl::TEXTURE2D;
  uploaded.Name = registration->texture;
  uploaded.Format = internal::opengl::RGBA8;
  return uploaded;
}

std::optional<embedder::FlutterOpenGLTexture> TextureRegistry::gpuFrame(int64_t textureID,
                                                                        externalTextureHanlder& registration,
                                                                        int64_t width, int64_t height) {
  std::optional<GpuTextureFrame> frame = registration.gpu(width, height);
  if (!frame) return std::nullopt;
  // From here every way out hands the frame back to its plugin exactly once.
  auto refuse = [&frame] {
    if (frame->Release) frame->Release();
    return std::nullopt;
  };
  // As with pixel textures, the handler may have unregistered itself; here the frame it still
  // returned must be handed back.
  if (registration.removed) return refuse();
  if (frame->Name == 0 || frame->Width <= 0 || frame->Height <= 0) {
    internal::log::Printf("refused the GPU frame of Texture ID {}: texture {} of {}x{}", textureID, frame->Name,
                          frame->Width, frame->Height);
    return refuse();
  }
  if (!makeContextCurrent()) return refuse();
  // The wait belongs to the window's context, which is why it follows makeContextCurrent.
  if (frame->Fence != nullptr) internal::opengl::WaitSync(frame->Fence);
  // Release moves into the result, so from here the engine's side hands the frame back and refuse
  // must not run any more.
  return embedder::FlutterOpenGLTexture{.Target = frame->Target,
                                        .Name = frame->Name,
                                        .Format = frame->Format,
                                        .Width = frame->Width,
                                        .Height = frame->Height,
                                        .Release = std::move(frame->Release)};
}

Expected<int64_t> TextureRegistry::RegisterTexture(ExternalTextureHanlderFunc handle) {
  if (!handle) return Fail("RegisterTexture needs a handler");
  externalTextureHanlder registration;
  registration.handle = std::move(handle);
  return add(std::move(registration));
}

Expected<int64_t> TextureRegistry::RegisterGpuTexture(GpuTextureHandlerFunc handle) {
  // With gpu empty, handleExternalTexture would take the registration for a pixel texture and call
  // its handle, which is empty too.
  if (!handle) return Fail("RegisterGpuTexture needs a handler");
  externalTextureHanlder registration;
  registration.gpu = std::move(handle);
  return add(std::move(registration));
}

Expected<int64_t> TextureRegistry::RegisterPushedTexture() {
  Error started;
  // The lambda leaves started empty both when an uploader already exists and when it makes one, so
  // ran and started together tell the outcome.
  const bool ran = runOnMainThread([&] {
    // Only the main thread makes the uploader, so no second one can come in between.
    if (uploaderNow()) return;
    // The uploader's thread calls the entry points the main thread loads.
    if (!openGLReady(window)) {
      started = Error("RegisterPushedTexture: OpenGL could not be set up");
      return;
    }
    Expected<std::unique_ptr<internal::shared_context::SharedContext>> context =
        internal::shared_context::SharedContext::ForWindow(window);
    if (!context) {
      started = context.error().Wrap("RegisterPushedTexture: the upload context");
      return;
    }
    auto made = std::make_shared<TextureUploader>(std::move(*context), [this](int64_t textureID) {
      // Refused once the run ends; the frame is then never drawn anyway.
      DropError(MarkTextureFrameAvailable(textureID), "the upload thread has no one to tell");
    });
    // Taken only for the assignment: uploaderNow locks the same non-recursive mutex, so holding it
    // from the start of the lambda would deadlock.
    std::lock_guard lock(uploaderLock);
    uploader = std::move(made);
  });
  if (!ran) return Fail(notRunning("RegisterPushedTexture()"));
  if (started) return Fail(started);
  externalTextureHanlder registration;
  registration.pushed = true;
  Expected<int64_t> textureID = add(std::move(registration));
  // The uploader learns the id only after the engine has accepted it, so a refused registration
  // leaves no entry behind. If the engine asks for a frame in between, Frame finds no entry and
  // gives nothing.
  if (textureID) uploaderNow()->Add(*textureID);
  return textureID;
}

void TextureRegistry::StopUploads() {
  internal::assertMainThread();
  // Stop joins the upload thread, whose callback waits for the main thread in
  // MarkTextureFrameAvailable. While the tasker is still open, this join could therefore wait for
  // a call that is itself waiting for this thread.
  if (std::shared_ptr<TextureUploader> uploads = uploaderNow()) uploads->Stop();
}

Expected<std::unique_ptr<GLContext>> TextureRegistry::CreateGLContext() {
  // Starts out as the refusal, which stands when the lambda never runs; that is why the result of
  // runOnMainThread is not looked at.
  Expected<std::unique_ptr<GLContext>> made = Fail(notRunning("CreateGLContext()"));
  runOnMainThread([&] {
    Expected<std::unique_ptr<internal::shared_context::SharedContext>> context =
        internal::shared_context::SharedContext::ForWindow(window);
    if (context) {
      made = std::unique_ptr<GLContext>(std::move(*context));
    } else {
      made = Fail(context.error().Wrap("CreateGLContext"));
    }
  });
  return made;
}

Expected<int64_t> TextureRegistry::add(externalTextureHanlder registration) {
  int64_t textureID;
  {
    std::lock_guard lock(texturesLock);
    // Ids start at 1 and are not reused, even when the engine refuses the registration below.
    textureID = ++texture;
  }
  {
    // In the table before the engine hears of it: the engine may ask for a frame at once.
    std::unique_lock lock(channelsLock);
    channels.emplace(textureID, std::make_shared<externalTextureHanlder>(std::move(registration)));
  }
  Error told;
  if (!runOnMainThread([&] { told = engine.RegisterExternalTexture(textureID); })) {
    told = notRunning("engine.RegisterExternalTexture()");
  }
  // Takes the entry out again, so a failed registration leaves nothing in the table for lookUp to
  // find.
  if (told) {
    std::unique_lock lock(channelsLock);
    channels.erase(textureID);
    return Fail(told);
  }
  return textureID;
}

Error TextureRegistry::UnregisterTexture(int64_t textureID) {
  std::shared_ptr<externalTextureHanlder> registration;
  {
    std::unique_lock lock(channelsLock);
    auto found = channels.find(textureID);
    if (found == channels.end()) return noHandler(textureID);
    registration = std::move(found->second);
    // Erased under the exclusive lock before anything else, so of two concurrent calls for one id
    // only one does the teardown and the other gets the no-handler error.
    channels.erase(found);
  }
  Error told;
  const bool ran = runOnMainThread([&] {
    told = engine.UnregisterExternalTexture(textureID);
    // Set whether or not the engine reported an error, since the table entry is already gone. A
    // draw further up this thread's stack checks it once its handler returns.
    registration->removed = true;
    if (std::shared_ptr<TextureUploader> uploads = uploaderNow(); uploads && registration->pushed) {
      // This only marks the texture; the upload thread deletes its objects once the engine has
      // released the frames it holds.
      uploads->Remove(textureID);
    }
    // Only pixel textures have a name here, and it stays 0 if no frame was ever uploaded, in which
    // case no context is needed.
    if (registration->texture != 0 && makeContextCurrent()) {
      internal::opengl::DeleteTexture(registration->texture);
      registration->texture = 0;
    }
  });
  // Even when the main loop has ended and this gives an error, the id is already out of the table.
  return ran ? told : notRunning("engine.UnregisterExternalTexture()");
}

Error TextureRegistry::MarkTextureFrameAvailable(int64_t textureID, std::shared_ptr<const PixelBuffer> frame) {
  std::shared_ptr<externalTextureHanlder> registration = lookUp(textureID);
  if (!registration) return noHandler(textureID);
  if (!registration->pushed) return Error(fmt::format("Texture ID {} does not take pushed frames", textureID));
  if (!frame || !holdsItsPixels(*frame)) {
    return Error(fmt::format("refused the pushed frame of Texture ID {}: {} bytes do not hold {}x{} pixels", textureID,
                             frame ? frame->Pix.size() : 0, frame ? frame->Width : 0, frame ? frame->Height : 0));
  }
  std::shared_ptr<TextureUploader> uploads = uploaderNow();
  // The engine is not told here: the upload thread calls the other overload after the upload. Push
  // replaces a frame still waiting, so of two quick pushes perhaps only the second is uploaded.
  if (!uploads || !uploads->Push(textureID, std::move(frame))) return noHandler(textureID);
  return {};
}

Error TextureRegistry::MarkTextureFrameAvailable(int64_t textureID) {
  // Only an early check: the id may be unregistered before the queued call runs, and then the
  // engine's own answer is returned.
  if (!lookUp(textureID)) return noHandler(textureID);
  Error told;
  const bool ran = runOnMainThread([&] { told = engine.MarkExternalTextureFrameAvailable(textureID); });
  return ran ? told : notRunning("engine.MarkExternalTextureFrameAvailable()");
}

}  // namespace tarnwick
