// The messenger of the handler fuzz targets: it keeps the channel handlers that the
// plugins register and delivers one method call at a time the way the engine's
// platform messages arrive, on the calling thread, which stands for the main thread.
// Sends from the plugins are counted and dropped.
//
// Thread rule: Deliver on one thread; Send may come from a handler's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/plugin/binary_messenger.h"

namespace tarnwick::fuzz {

class fuzzMessenger : public plugin::BinaryMessenger {
 public:
  Error Send(const std::string&, plugin::Bytes) override {
    ++sent;
    return {};
  }
  Expected<plugin::Bytes> SendWithReply(const std::string&, plugin::Bytes) override {
    return Fail("the fuzz messenger gives no replies");
  }
  void Send(const std::string&, plugin::Bytes, plugin::BinaryReplyFunc onReply) override {
    onReply(Fail("the fuzz messenger gives no replies"));
  }
  void SetChannelHandler(const std::string& channel, plugin::ChannelHandlerFunc handler) override {
    handlers_[channel] = std::move(handler);
  }

  // Hands the message to the channel's handler and waits until every holder of its
  // reply sender has let go of it (a handler on a thread of its own holds it until
  // that call is over), so that no call outlives the input that made it. A reply
  // sent twice is a fault.
  void Deliver(const std::string& channel, plugin::Bytes message) {
    auto released = std::make_shared<releaseSignal>();
    {
      auto sender = std::make_shared<onceSender>(released);
      auto found = handlers_.find(channel);
      if (found == handlers_.end()) std::abort();
      (void)found->second(std::move(message), std::move(sender));
    }
    released->Wait();
  }

  std::atomic<int> sent = 0;

 private:
  struct releaseSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    void Give() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
    void Wait() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return released; });
    }
  };

  class onceSender : public plugin::ResponseSender {
   public:
    explicit onceSender(std::shared_ptr<releaseSignal> released) : released_(std::move(released)) {}
    ~onceSender() override { released_->Give(); }
    void Send(plugin::Bytes) override {
      if (replied_.exchange(true)) std::abort();
    }

   private:
    std::shared_ptr<releaseSignal> released_;
    std::atomic<bool> replied_ = false;
  };

  std::map<std::string, plugin::ChannelHandlerFunc> handlers_;
};

// The first byte of a fuzz input chooses one of count methods; the rest are its arguments.
inline size_t chooseMethod(const uint8_t*& data, size_t& size, size_t count) {
  if (size == 0) return 0;
  size_t chosen = data[0] % count;
  ++data;
  --size;
  return chosen;
}

// A JSON method call whose "args" are the given text, as the framework sends it.
inline plugin::Bytes jsonCall(const std::string& method, const uint8_t* args, size_t size) {
  std::string text = "{\"method\":\"" + method + "\",\"args\":";
  text.append(reinterpret_cast<const char*>(args), size);
  text += '}';
  return plugin::Bytes(text.begin(), text.end());
}

}  // namespace tarnwick::fuzz
