#include "shell/texture_uploader.h"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/internal/currentthread.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/opengl.h"

namespace tarnwick {

namespace {

// One pushed texture. Under state::mutex.
struct pushed {
  std::shared_ptr<const PixelBuffer> pending;  // the newest frame not yet uploaded
  std::array<uint32_t, 2> names{};             // 0 until first uploaded into
  std::array<void*, 2> fences{};               // each texture's last upload's
  // Each texture's image size: a frame of the same size is written into it as
  // it is, for a driver's reallocation per frame costs as much as the copy.
  std::array<std::pair<int, int>, 2> sizes{};
  std::array<int, 2> drawn{};  // frames the engine holds and has not released
  int front = -1;              // the texture of the last upload; -1 before it
  bool removed = false;

  int back() const { return front == 0 ? 1 : 0; }
  bool uploadable() const { return !removed && pending && drawn[back()] == 0; }
  bool deletable() const { return removed && drawn[0] == 0 && drawn[1] == 0; }
};

// Upload thread, upload context current: deletes what a texture holds.
void deleteObjects(const pushed& texture) {
  for (int index : {0, 1}) {
    if (texture.fences[index] != nullptr) internal::opengl::DeleteSync(texture.fences[index]);
    if (texture.names[index] != 0) internal::opengl::DeleteTexture(texture.names[index]);
  }
}

}  // namespace

struct TextureUploader::state {
  std::mutex mutex;
  std::condition_variable wake;  // work for the upload thread, or its stop
  std::map<int64_t, std::shared_ptr<pushed>> textures;
  bool stop = false;
};

TextureUploader::TextureUploader(std::unique_ptr<internal::shared_context::SharedContext> context,
                                 std::function<void(int64_t)> uploaded)
    : context_(std::move(context)), uploaded_(std::move(uploaded)), state_(std::make_shared<state>()) {
  internal::assertMainThread();
  thread_ = std::thread([this] {
    internal::currentthread::SetName("tarnwick-upload");
    run();
  });
}

TextureUploader::~TextureUploader() {
  Stop();
}

void TextureUploader::Add(int64_t textureID) {
  std::lock_guard lock(state_->mutex);
  state_->textures.emplace(textureID, std::make_shared<pushed>());
}

bool TextureUploader::Push(int64_t textureID, std::shared_ptr<const PixelBuffer> frame) {
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->textures.find(textureID);
    if (found == state_->textures.end() || found->second->removed) return false;
    found->second->pending = std::move(frame);
  }
  state_->wake.notify_one();
  return true;
}

void TextureUploader::Remove(int64_t textureID) {
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->textures.find(textureID);
    if (found == state_->textures.end()) return;
    found->second->removed = true;
    found->second->pending = nullptr;
  }
  state_->wake.notify_one();
}

std::optional<embedder::FlutterOpenGLTexture> TextureUploader::Frame(int64_t textureID) {
  internal::assertMainThread();
  std::shared_ptr<pushed> texture;
  int index = 0;
  embedder::FlutterOpenGLTexture frame;
  void* fence = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->textures.find(textureID);
    if (found == state_->textures.end() || found->second->front < 0 || found->second->removed) return std::nullopt;
    texture = found->second;
    index = texture->front;
    ++texture->drawn[index];
    frame.Name = texture->names[index];
    fence = texture->fences[index];
  }
  // The upload thread deletes this fence only after the engine has let go of the
  // texture. A driver that made no fence (0) leaves nothing to wait on.
  if (fence != nullptr) internal::opengl::WaitSync(fence);
  frame.Target = internal::opengl::TEXTURE2D;
  frame.Format = internal::opengl::RGBA8;
  frame.Release = [shared = state_, texture = std::move(texture), index] {
    {
      std::lock_guard lock(shared->mutex);
      --texture->drawn[index];
    }
    shared->wake.notify_one();
  };
  return frame;
}

void TextureUploader::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_one();
  thread_.join();
}

void TextureUploader::run() {
  const bool current = context_->MakeCurrent();
  if (!current) internal::log::Line("WARNING the upload context cannot be made current: pushed frames are dropped");
  std::unique_lock lock(state_->mutex);
  for (;;) {
    std::shared_ptr<pushed> work;
    int64_t workID = 0;
    state_->wake.wait(lock, [&] {
      if (state_->stop) return true;
      for (const auto& [id, texture] : state_->textures) {
        if (texture->uploadable() || texture->deletable()) {
          work = texture;
          workID = id;
          return true;
        }
      }
      return false;
    });
    if (state_->stop) break;
    if (work->deletable()) {
      state_->textures.erase(workID);
      lock.unlock();
      if (current) deleteObjects(*work);
      lock.lock();
      continue;
    }
    std::shared_ptr<const PixelBuffer> frame = std::move(work->pending);
    const int back = work->back();
    uint32_t name = work->names[back];
    void* oldFence = work->fences[back];
    const std::pair<int, int> size{frame->Width, frame->Height};
    const bool sameSize = name != 0 && work->sizes[back] == size;
    // The back texture is neither drawn nor named to the engine: it is this thread's until the swap below.
    lock.unlock();
    if (!current) {
      lock.lock();
      continue;
    }
    if (name == 0) {
      internal::opengl::CreateTexture(name);
    } else {
      internal::opengl::BindTexture(name);
    }
    // Both formats go into the same RGBA storage, so only the size decides.
    internal::opengl::WritePixels(sameSize ? internal::opengl::Write::IntoImage : internal::opengl::Write::NewImage,
                                  frame->Format, frame->Width, frame->Height, frame->Pix.data());
    if (oldFence != nullptr) internal::opengl::DeleteSync(oldFence);
    void* fence = internal::opengl::FenceSync();
    lock.lock();
    work->names[back] = name;
    work->fences[back] = fence;
    work->sizes[back] = size;
    if (!work->removed) work->front = back;
    lock.unlock();
    uploaded_(workID);
    lock.lock();
  }
  // The engine has shut down: nothing is drawn any more, whatever was not released.
  std::map<int64_t, std::shared_ptr<pushed>> left = std::move(state_->textures);
  lock.unlock();
  if (!current) return;
  for (const auto& [id, texture] : left) deleteObjects(*texture);
  context_->Release();
}

}  // namespace tarnwick
