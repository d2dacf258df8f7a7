// Textures against a real OpenGL context (Mesa on a private Xvfb): what the
// shell asks of the driver, recorded, where the texels alone cannot tell. The
// driver here runs every command on the CPU, so a texture reads back complete
// whether or not the main context waited on its fence; the recorded calls show
// the wait, and which texture each upload wrote.
//
// The recording: this executable defines glfwGetProcAddress itself, so the
// shell's loader (which asks GLFW for its entry points) gets this one, which
// forwards to GLFW's and wraps the calls below. Entry points a plugin asks its
// own context for do not come through here.
#define GLFW_INCLUDE_NONE
#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_EGL
#include <GLFW/glfw3native.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/internal/opengl.h"
#include "shell/internal/shared_context.h"
#include "shell/texture_registry.h"
#include "shell/texture_uploader.h"
#include "tests/support/private_display.h"
#include "tests/support/recording_engine.h"

namespace {

// One recorded call.
struct GlCall {
  enum Kind { WaitSync, FenceSync, TexImage, TexSubImage } kind;
  std::thread::id thread{};
  const void* fence = nullptr;  // WaitSync, FenceSync
  GLuint texture = 0;           // TexImage, TexSubImage: the texture bound on the calling thread
  GLsizei width = 0;
  GLsizei height = 0;
  EGLContext context = EGL_NO_CONTEXT;  // current on the calling thread
};

// The driver's own entry points, behind the wrappers.
struct {
  PFNGLWAITSYNCPROC waitSync = nullptr;
  PFNGLFENCESYNCPROC fenceSync = nullptr;
  PFNGLBINDTEXTUREPROC bindTexture = nullptr;
  PFNGLTEXIMAGE2DPROC texImage2D = nullptr;
  PFNGLTEXSUBIMAGE2DPROC texSubImage2D = nullptr;
} driver;

std::mutex recordedLock;
std::vector<GlCall> recorded;          // under recordedLock
thread_local GLuint boundTexture = 0;  // what the calling thread bound to GL_TEXTURE_2D through the shell

void record(GlCall call) {
  call.thread = std::this_thread::get_id();
  call.context = eglGetCurrentContext();
  std::lock_guard lock(recordedLock);
  recorded.push_back(call);
}

std::vector<GlCall> recordedCalls() {
  std::lock_guard lock(recordedLock);
  return recorded;
}

void clearRecorded() {
  std::lock_guard lock(recordedLock);
  recorded.clear();
}

std::vector<GlCall> only(GlCall::Kind kind, const std::vector<GlCall>& calls) {
  std::vector<GlCall> kept;
  for (const GlCall& call : calls) {
    if (call.kind == kind) kept.push_back(call);
  }
  return kept;
}

// The uploads (TexImage and TexSubImage), in order.
std::vector<GlCall> writes(const std::vector<GlCall>& calls) {
  std::vector<GlCall> kept;
  for (const GlCall& call : calls) {
    if (call.kind == GlCall::TexImage || call.kind == GlCall::TexSubImage) kept.push_back(call);
  }
  return kept;
}

void GLAPIENTRY recordWaitSync(GLsync fence, GLbitfield flags, GLuint64 timeout) {
  record({.kind = GlCall::WaitSync, .fence = fence});
  driver.waitSync(fence, flags, timeout);
}

GLsync GLAPIENTRY recordFenceSync(GLenum condition, GLbitfield flags) {
  GLsync fence = driver.fenceSync(condition, flags);
  record({.kind = GlCall::FenceSync, .fence = fence});
  return fence;
}

void GLAPIENTRY recordBindTexture(GLenum target, GLuint texture) {
  if (target == GL_TEXTURE_2D) boundTexture = texture;
  driver.bindTexture(target, texture);
}

void GLAPIENTRY recordTexImage2D(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height,
                                 GLint border, GLenum format, GLenum type, const void* pixels) {
  record({.kind = GlCall::TexImage, .texture = boundTexture, .width = width, .height = height});
  driver.texImage2D(target, level, internal, width, height, border, format, type, pixels);
}

void GLAPIENTRY recordTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                                    GLenum format, GLenum type, const void* pixels) {
  record({.kind = GlCall::TexSubImage, .texture = boundTexture, .width = width, .height = height});
  driver.texSubImage2D(target, level, x, y, width, height, format, type, pixels);
}

template <class Fn>
GLFWglproc wrap(GLFWglproc real, Fn& slot, Fn wrapper) {
  slot = reinterpret_cast<Fn>(real);
  return reinterpret_cast<GLFWglproc>(wrapper);
}

}  // namespace

// Under the sanitizers (the hooks are theirs; an ordinary build never calls
// them), as the end-to-end harness does for the apps it starts: Mesa is not
// instrumented, leaks at exit, and its llvmpipe threads destroy mutexes they
// use, which ThreadSanitizer reports as races. Mesa never calls back into the
// shell, so nothing of the shell's own is dropped.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libEGL_mesa.so\nleak:libEGL.so\nleak:libglapi.so\nleak:libGLdispatch.so\n"
         "leak:libLLVM\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\n";
}

namespace {

// Keeps Mesa's modules loaded until exit, so that LeakSanitizer can name them
// in a leak's stack: GLFW unloads them as it terminates, before the check.
void keepMesaLoaded() {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* names) {
        const std::string_view path(info->dlpi_name);
        for (std::string_view mesa : {"swrast_dri.so", "libEGL_mesa.so", "libglapi.so", "libLLVM"}) {
          if (path.find(mesa) != std::string_view::npos)
            static_cast<std::vector<std::string>*>(names)->emplace_back(path);
        }
        return 0;
      },
      &loaded);
  for (const std::string& path : loaded) dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

extern "C" GLFWglproc glfwGetProcAddress(const char* name) {
  using Lookup = GLFWglproc (*)(const char*);
  static const auto glfws = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "glfwGetProcAddress"));
  GLFWglproc real = glfws(name);
  if (real == nullptr) return nullptr;
  const std::string_view wanted(name);
  if (wanted == "glWaitSync") return wrap(real, driver.waitSync, &recordWaitSync);
  if (wanted == "glFenceSync") return wrap(real, driver.fenceSync, &recordFenceSync);
  if (wanted == "glBindTexture") return wrap(real, driver.bindTexture, &recordBindTexture);
  if (wanted == "glTexImage2D") return wrap(real, driver.texImage2D, &recordTexImage2D);
  if (wanted == "glTexSubImage2D") return wrap(real, driver.texSubImage2D, &recordTexSubImage2D);
  return real;
}

namespace tarnwick {
namespace {

using Texels = std::vector<uint8_t>;

// Main thread, with the window's context current: a texture's texels, RGBA.
Texels readBack(GLuint texture, int width, int height) {
  static const auto bind = reinterpret_cast<PFNGLBINDTEXTUREPROC>(eglGetProcAddress("glBindTexture"));
  static const auto get = reinterpret_cast<PFNGLGETTEXIMAGEPROC>(eglGetProcAddress("glGetTexImage"));
  Texels texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  bind(GL_TEXTURE_2D, texture);
  get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  bind(GL_TEXTURE_2D, 0);
  return texels;
}

class TextureGlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new support::PrivateDisplay;
    failure_ = display_->Start();
    if (failure_.empty() && glfwInit() != GLFW_TRUE) failure_ = "glfwInit failed";
  }
  static void TearDownTestSuite() {
    glfwTerminate();
    delete display_;
  }

  // The main window as the shell makes it: OpenGL 3.3 core through EGL.
  void SetUp() override {
    ASSERT_EQ(failure_, "");
    glfwDefaultWindowHints();
    internal::opengl::GLFWWindowHint();
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "texture test", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    keepMesaLoaded();
    glfwMakeContextCurrent(window_);
    Error loaded = internal::opengl::Init();
    ASSERT_FALSE(loaded) << loaded.Text();
    clearRecorded();
  }
  void TearDown() override {
    if (window_ == nullptr) return;
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window_);
  }

  EGLContext mainContext() const { return glfwGetEGLContext(window_); }

  static inline support::PrivateDisplay* display_ = nullptr;
  static inline std::string failure_;
  GLFWwindow* window_ = nullptr;
};

// What a plugin's thread made on its own context: a 1 x 1 texture and the fence after it.
struct PluginTexture {
  GLuint name = 0;
  GLsync fence = nullptr;
};

// On a thread of its own, as a plugin would: the texture filled with `texel` and fenced, then let go of.
PluginTexture renderOnItsOwnThread(GLContext& context, const Texels& texel) {
  PluginTexture made;
  std::thread([&] {
    if (!context.MakeCurrent()) return;
    auto gen = reinterpret_cast<PFNGLGENTEXTURESPROC>(context.ProcAddress("glGenTextures"));
    auto bind = reinterpret_cast<PFNGLBINDTEXTUREPROC>(context.ProcAddress("glBindTexture"));
    auto image = reinterpret_cast<PFNGLTEXIMAGE2DPROC>(context.ProcAddress("glTexImage2D"));
    auto fence = reinterpret_cast<PFNGLFENCESYNCPROC>(context.ProcAddress("glFenceSync"));
    auto flush = reinterpret_cast<PFNGLFLUSHPROC>(context.ProcAddress("glFlush"));
    gen(1, &made.name);
    bind(GL_TEXTURE_2D, made.name);
    image(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
    made.fence = fence(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    flush();
    context.Release();
  }).join();
  return made;
}

TEST_F(TextureGlTest, GpuFrameIsNamedAsItIsOnceTheMainContextWaitedOnItsFence) {
  support::RecordingEngine engine;
  TextureRegistry registry(engine, window_, [] {});
  Expected<std::unique_ptr<GLContext>> context = registry.CreateGLContext();
  ASSERT_TRUE(context) << context.error().Text();
  const Texels magenta = {255, 0, 255, 255};
  const PluginTexture rendered = renderOnItsOwnThread(**context, magenta);
  ASSERT_NE(rendered.name, 0u);
  ASSERT_NE(rendered.fence, nullptr);

  int released = 0;
  Expected<int64_t> id = registry.RegisterGpuTexture([&](int64_t, int64_t) {
    return std::optional<GpuTextureFrame>(GpuTextureFrame{
        .Name = rendered.name, .Width = 1, .Height = 1, .Fence = rendered.fence, .Release = [&] { ++released; }});
  });
  ASSERT_TRUE(id) << id.error().Text();
  clearRecorded();
  std::optional<embedder::FlutterOpenGLTexture> named = registry.handleExternalTexture(*id, 1, 1);
  // Everything recorded so far came before the engine had the texture's name.
  const std::vector<GlCall> beforeNamed = recordedCalls();

  ASSERT_TRUE(named);
  EXPECT_EQ(named->Name, rendered.name);  // the plugin's own texture, no copy
  EXPECT_EQ(named->Target, static_cast<uint32_t>(GL_TEXTURE_2D));
  EXPECT_EQ((std::pair{named->Width, named->Height}), (std::pair<int64_t, int64_t>{1, 1}));
  const std::vector<GlCall> waits = only(GlCall::WaitSync, beforeNamed);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].fence, rendered.fence);
  EXPECT_EQ(waits[0].thread, std::this_thread::get_id());
  EXPECT_EQ(waits[0].context, mainContext());  // the context the engine draws with waits, not the plugin's
  EXPECT_EQ(readBack(named->Name, 1, 1), magenta);
  // The engine holds the frame until it calls the release; the plugin's comes then, once.
  EXPECT_EQ(released, 0);
  named->Release();
  EXPECT_EQ(released, 1);

  ASSERT_FALSE(registry.UnregisterTexture(*id));
  // The plugin's objects are the plugin's to delete; any context of the share group may.
  reinterpret_cast<PFNGLDELETESYNCPROC>(eglGetProcAddress("glDeleteSync"))(rendered.fence);
  reinterpret_cast<PFNGLDELETETEXTURESPROC>(eglGetProcAddress("glDeleteTextures"))(1, &rendered.name);
}

// One frame of pixels handed over, how the shell wrote it, and how it reads back.
struct PixelWrite {
  Texels pixels;  // as handed over
  int width, height;
  PixelFormat format;
  GlCall::Kind written;
  Texels drawn;  // as read back, RGBA
};

// A pixel handler's frames, drawn in turn on the main thread: each goes into the
// registration's one texture, made anew only when the frame's size changes.
TEST_F(TextureGlTest, APixelFrameOfTheTexturesOwnSizeIsWrittenIntoItsImage) {
  const PixelWrite cases[] = {
      {{1, 2, 3, 255, 4, 5, 6, 255}, 2, 1, PixelFormat::RGBA, GlCall::TexImage, {1, 2, 3, 255, 4, 5, 6, 255}},
      {{3, 2, 1, 255, 6, 5, 4, 255}, 2, 1, PixelFormat::BGRA, GlCall::TexSubImage, {1, 2, 3, 255, 4, 5, 6, 255}},
      {{7, 8, 9, 255, 1, 1, 1, 255}, 2, 1, PixelFormat::RGBA, GlCall::TexSubImage, {7, 8, 9, 255, 1, 1, 1, 255}},
      {{10, 20, 30, 255}, 1, 1, PixelFormat::RGBA, GlCall::TexImage, {10, 20, 30, 255}},
      {{30, 20, 10, 255}, 1, 1, PixelFormat::BGRA, GlCall::TexSubImage, {10, 20, 30, 255}},
  };
  support::RecordingEngine engine;
  TextureRegistry registry(engine, window_, [] {});
  size_t step = 0;
  Expected<int64_t> id = registry.RegisterTexture([&](int64_t, int64_t) {
    const PixelWrite& frame = cases[step];
    return std::pair{
        true, std::make_shared<const PixelBuffer>(PixelBuffer{frame.pixels, frame.width, frame.height, frame.format})};
  });
  ASSERT_TRUE(id) << id.error().Text();
  clearRecorded();
  std::optional<GLuint> texture;
  for (; step < std::size(cases); ++step) {
    SCOPED_TRACE(step);
    const PixelWrite& frame = cases[step];
    std::optional<embedder::FlutterOpenGLTexture> drawn = registry.handleExternalTexture(*id, 2, 1);
    ASSERT_TRUE(drawn);
    if (!texture) texture = drawn->Name;
    EXPECT_EQ(drawn->Name, *texture);
    const std::vector<GlCall> written = writes(recordedCalls());
    ASSERT_EQ(written.size(), step + 1);
    EXPECT_EQ(written.back().kind, frame.written);
    EXPECT_EQ(written.back().texture, drawn->Name);
    EXPECT_EQ(written.back().thread, std::this_thread::get_id());
    EXPECT_EQ((std::pair{written.back().width, written.back().height}), (std::pair{frame.width, frame.height}));
    EXPECT_EQ(readBack(drawn->Name, frame.width, frame.height), frame.drawn);
  }
  ASSERT_FALSE(registry.UnregisterTexture(*id));
}

// The uploader on its own, with a context in the window's share group, its
// `uploaded` calls counted and, while `gate` is closed, held on the upload thread.
class TextureUploaderTest : public TextureGlTest {
 protected:
  static constexpr int64_t kTexture = 7;

  void SetUp() override {
    TextureGlTest::SetUp();
    if (HasFatalFailure()) return;
    Expected<std::unique_ptr<internal::shared_context::SharedContext>> context =
        internal::shared_context::SharedContext::ForWindow(window_);
    ASSERT_TRUE(context) << context.error().Text();
    uploader_ = std::make_unique<TextureUploader>(std::move(*context), [this](int64_t textureID) {
      std::unique_lock lock(mutex_);
      EXPECT_EQ(textureID, kTexture);
      ++uploads_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !gate_; });
    });
    uploader_->Add(kTexture);
  }
  void TearDown() override {
    setGate(false);
    uploader_.reset();
    TextureGlTest::TearDown();
  }

  void setGate(bool closed) {
    {
      std::lock_guard lock(mutex_);
      gate_ = closed;
    }
    changed_.notify_all();
  }
  // Whether `count` uploads have been told within 5 s.
  bool uploaded(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return uploads_ >= count; });
  }
  int uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

  void push(const std::vector<uint8_t>& pixels, int width, int height, PixelFormat format = PixelFormat::RGBA) {
    EXPECT_TRUE(
        uploader_->Push(kTexture, std::make_shared<const PixelBuffer>(PixelBuffer{pixels, width, height, format})));
  }
  // A 2 x 1 frame of one colour.
  void push(uint8_t red) { push({red, 0, 0, 255, red, 0, 0, 255}, 2, 1); }
  static Texels twoOf(uint8_t red) { return {red, 0, 0, 255, red, 0, 0, 255}; }

  std::unique_ptr<TextureUploader> uploader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int uploads_ = 0;    // under mutex_
  bool gate_ = false;  // under mutex_
};

TEST_F(TextureUploaderTest, FramesHandedOverFasterThanUploadedComeDownToTheNewest) {
  setGate(true);
  push(1);
  ASSERT_TRUE(uploaded(1));
  // The upload thread is held after its first upload; these replace each other meanwhile.
  for (uint8_t red = 2; red <= 9; ++red) push(red);
  setGate(false);
  ASSERT_TRUE(uploaded(2));

  std::optional<embedder::FlutterOpenGLTexture> drawn = uploader_->Frame(kTexture);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(readBack(drawn->Name, 2, 1), twoOf(9));
  drawn->Release();
  EXPECT_EQ(writes(recordedCalls()).size(), 2u);  // the first and the newest, nothing between
  EXPECT_EQ(uploads(), 2);
}

TEST_F(TextureUploaderTest, TheTexturesTheEngineHoldsAreNeverWritten) {
  push(1);
  ASSERT_TRUE(uploaded(1));
  std::optional<embedder::FlutterOpenGLTexture> first = uploader_->Frame(kTexture);
  ASSERT_TRUE(first);
  push(2);
  ASSERT_TRUE(uploaded(2));
  std::optional<embedder::FlutterOpenGLTexture> second = uploader_->Frame(kTexture);
  ASSERT_TRUE(second);
  ASSERT_NE(second->Name, first->Name);

  // The engine holds both textures: neither frame may be uploaded now, whatever the wait.
  push(3);
  push(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(writes(recordedCalls()).size(), 2u);
  EXPECT_EQ(readBack(first->Name, 2, 1), twoOf(1));
  EXPECT_EQ(readBack(second->Name, 2, 1), twoOf(2));

  // Letting go of the first frees its texture for the newest frame; 3 was replaced before it could go anywhere.
  first->Release();
  ASSERT_TRUE(uploaded(3));
  std::vector<GlCall> written = writes(recordedCalls());
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[2].texture, first->Name);
  std::optional<embedder::FlutterOpenGLTexture> third = uploader_->Frame(kTexture);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Name, first->Name);
  EXPECT_EQ(readBack(third->Name, 2, 1), twoOf(4));
  EXPECT_EQ(readBack(second->Name, 2, 1), twoOf(2));
  third->Release();
  second->Release();
}

// Each upload in turn, with the engine drawing each frame once: a texture's
// image is made anew only when the frame's size is not the one it has.
TEST_F(TextureUploaderTest, AFrameOfTheTexturesOwnSizeIsWrittenIntoItsImage) {
  const PixelWrite cases[] = {
      {{1, 2, 3, 255, 4, 5, 6, 255}, 2, 1, PixelFormat::RGBA, GlCall::TexImage, {1, 2, 3, 255, 4, 5, 6, 255}},
      {{7, 8, 9, 255, 1, 1, 1, 255}, 2, 1, PixelFormat::RGBA, GlCall::TexImage, {7, 8, 9, 255, 1, 1, 1, 255}},
      // Into the first texture again, as BGRA into the same RGBA storage.
      {{3, 2, 1, 255, 6, 5, 4, 255}, 2, 1, PixelFormat::BGRA, GlCall::TexSubImage, {1, 2, 3, 255, 4, 5, 6, 255}},
      {{10, 20, 30, 255}, 1, 1, PixelFormat::RGBA, GlCall::TexImage, {10, 20, 30, 255}},
      {{30, 20, 10, 255}, 1, 1, PixelFormat::BGRA, GlCall::TexImage, {10, 20, 30, 255}},
      {{40, 50, 60, 255}, 1, 1, PixelFormat::RGBA, GlCall::TexSubImage, {40, 50, 60, 255}},
  };
  std::vector<GLuint> names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const PixelWrite& step = cases[i];
    push(step.pixels, step.width, step.height, step.format);
    ASSERT_TRUE(uploaded(static_cast<int>(i) + 1));
    std::optional<embedder::FlutterOpenGLTexture> drawn = uploader_->Frame(kTexture);
    ASSERT_TRUE(drawn);
    const std::vector<GlCall> calls = recordedCalls();
    const std::vector<GlCall> written = writes(calls);
    ASSERT_EQ(written.size(), i + 1);
    EXPECT_EQ(written.back().kind, step.written);
    EXPECT_EQ(written.back().texture, drawn->Name);
    EXPECT_EQ((std::pair{written.back().width, written.back().height}), (std::pair{step.width, step.height}));
    EXPECT_NE(written.back().thread, std::this_thread::get_id());
    // The main context waited on the fence the upload thread made after this upload.
    const std::vector<GlCall> fences = only(GlCall::FenceSync, calls);
    const std::vector<GlCall> waits = only(GlCall::WaitSync, calls);
    ASSERT_EQ(fences.size(), i + 1);
    ASSERT_EQ(waits.size(), i + 1);
    EXPECT_EQ(waits.back().fence, fences.back().fence);
    EXPECT_EQ(waits.back().context, mainContext());
    EXPECT_EQ(readBack(drawn->Name, step.width, step.height), step.drawn);
    drawn->Release();
    names.push_back(drawn->Name);
  }
  // Two textures, taken in turn.
  for (size_t i = 2; i < names.size(); ++i) EXPECT_EQ(names[i], names[i - 2]);
  EXPECT_NE(names[0], names[1]);
}

}  // namespace
}  // namespace tarnwick
