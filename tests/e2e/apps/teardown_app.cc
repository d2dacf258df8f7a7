// A test application: plugins that tear down at the end of the run, so
// end-to-end tests can see the order of the end and that nothing waits on a
// main loop that has ended.
//
// Three plugins, added as "first", "second" and "third" (the one that
// TEARDOWN_APP_FAIL names fails its InitPlugin), write
// "teardown_app: shut down NAME" from ShutdownPlugin; each also writes what a
// send on the main thread gives there (the engine has shut down by then).
// "second" is a window plugin: it sets the window title to "tearing down" and
// waits, at most 10 s, for the file named by TEARDOWN_APP_GO to exist, so a
// test can see the window while the plugins tear down.
// "worker" hands work over from a thread of its own every millisecond (a send
// and a texture call, round after round) and joins that thread in its
// ShutdownPlugin once the thread has been refused, then writes how many rounds
// it made and what the last ones gave.
// "worker" also answers "work" on the JSON method channel "teardown_app/late"
// from a thread of the handler pool.
// Once Run has returned, a thread sends, invokes a method and marks a texture
// frame, and writes each outcome with how long it took; then main() writes the
// names of the shell's threads still alive other than the log writer.
#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/internal/log.h"
#include "shell/option.h"
#include "shell/plugin/json.h"
#include "shell/plugin/json_method_codec.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/texture_registrar.h"

namespace {

using tarnwick::Error;
using tarnwick::internal::log::Printf;
using Clock = std::chrono::steady_clock;

std::string outcome(const Error& error) {
  return error ? error.Text() : "ok";
}

class namedPlugin : public tarnwick::PluginShutdown {
 public:
  explicit namedPlugin(std::string name) : name_(std::move(name)) {}

  Error InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) override {
    messenger_ = &messenger;
    const char* fail = std::getenv("TEARDOWN_APP_FAIL");
    if (fail != nullptr && name_ == fail) return Error("refused by the test");
    return {};
  }

  void ShutdownPlugin() override {
    Printf("teardown_app: shut down {}; a send gives: {}", name_,
           outcome(messenger_->Send("teardown_app/" + name_, {1})));
  }

 private:
  std::string name_;
  tarnwick::plugin::BinaryMessenger* messenger_ = nullptr;
};

class windowPlugin : public namedPlugin, public tarnwick::PluginGLFW {
 public:
  windowPlugin() : namedPlugin("second") {}

  Error InitPluginGLFW(GLFWwindow* window) override {
    window_ = window;
    return {};
  }

  void ShutdownPlugin() override {
    namedPlugin::ShutdownPlugin();
    glfwSetWindowTitle(window_, "tearing down");
    glfwPollEvents();
    const char* go = std::getenv("TEARDOWN_APP_GO");
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (go != nullptr && !std::filesystem::exists(go) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Printf("teardown_app: the window was seen while tearing down: {}", go != nullptr && std::filesystem::exists(go));
  }

 private:
  GLFWwindow* window_ = nullptr;
};

class workerPlugin : public tarnwick::PluginTexture, public tarnwick::PluginShutdown {
 public:
  Error InitPlugin(tarnwick::plugin::BinaryMessenger& messenger) override {
    messenger_ = &messenger;
    channel_ = tarnwick::plugin::MethodChannel::NewMethodChannel(messenger, "teardown_app/late",
                                                                 tarnwick::plugin::JSONMethodCodec::Shared());
    // Answered on a pool thread, which is idle by the end of the run.
    channel_->HandleFunc("work", [](const tarnwick::plugin::Value&) -> tarnwick::Expected<tarnwick::plugin::Value> {
      return tarnwick::plugin::Value(tarnwick::plugin::Json("done"));
    });
    return {};
  }

  Error InitPluginTexture(tarnwick::TextureRegistrar& registry) override {
    registry_ = &registry;
    auto pixels = std::make_shared<const tarnwick::PixelBuffer>(tarnwick::PixelBuffer{{9, 9, 9, 255}, 1, 1});
    tarnwick::Expected<int64_t> id =
        registry.RegisterTexture([pixels](int64_t, int64_t) { return std::make_pair(true, pixels); });
    if (!id) return id.error();
    texture_ = *id;
    worker_ = std::thread([this] {
      while (!stop_) {
        lastSend_ = outcome(messenger_->Send("teardown_app/worker", {2}));
        lastMark_ = outcome(registry_->MarkTextureFrameAvailable(texture_));
        if (lastSend_ != "ok" || lastMark_ != "ok") refused_ = true;
        ++rounds_;
        // Often enough to be handing work over when the run ends, rarely enough to keep the trace small.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    return {};
  }

  void ShutdownPlugin() override {
    // The thread goes on handing work over until the closed loop refuses it,
    // which it must do at once rather than keep the thread waiting.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!refused_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop_ = true;
    worker_.join();
    Printf("teardown_app: worker joined after {} rounds; last send: {}; last mark: {}", rounds_.load(), lastSend_,
           lastMark_);
  }

  // After Run: what a thread that still uses the channels gets, and how fast.
  void AfterTheEnd() {
    std::thread([this] {
      const auto timed = [](const char* what, const auto& call) {
        const auto start = Clock::now();
        const std::string got = outcome(call());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        Printf("teardown_app: after the end, {} gives in {} ms: {}", what, ms, got);
      };
      timed("Send", [this] { return messenger_->Send("teardown_app/late", {3}); });
      timed("InvokeMethod", [this] { return channel_->InvokeMethod("late", tarnwick::plugin::Value()); });
      timed("MarkTextureFrameAvailable", [this] { return registry_->MarkTextureFrameAvailable(texture_); });
    }).join();
  }

 private:
  tarnwick::plugin::BinaryMessenger* messenger_ = nullptr;
  tarnwick::TextureRegistrar* registry_ = nullptr;
  std::shared_ptr<tarnwick::plugin::MethodChannel> channel_;
  int64_t texture_ = 0;
  std::thread worker_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> refused_ = false;
  std::atomic<int> rounds_ = 0;
  // Written by the worker, read once it has been joined.
  std::string lastSend_ = "none", lastMark_ = "none";
};

// The names of the shell's threads of this process ("tarnwick-..."), but the
// log writer, which stays for the process.
std::string shellThreads() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("tarnwick-") && name != "tarnwick-log") names.insert(name);
  }
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "none" : text;
}

}  // namespace

int main() {
  auto worker = std::make_shared<workerPlugin>();
  std::vector<tarnwick::Option> options = {
      tarnwick::AddPlugin(std::make_shared<namedPlugin>("first")),
      tarnwick::AddPlugin(std::make_shared<windowPlugin>()),
      tarnwick::AddPlugin(std::make_shared<namedPlugin>("third")),
      tarnwick::AddPlugin(worker),
  };
  if (Error error = tarnwick::Run(std::move(options))) {
    tarnwick::internal::log::Raw(error.Text());
    return 1;
  }
  worker->AfterTheEnd();
  Printf("teardown_app: shell threads left: {}", shellThreads());
  return 0;
}
