// The engine record of the unit tests: every engine call the shell makes is
// recorded, in order, instead of reaching the engine library (messages, answers,
// key events and texture calls with their place in the order of all calls and the
// thread they came on), and succeeds unless the test refuses that call. Answers
// that the engine would give later (to a message sent with a reply, to a key event)
// are held until the test takes and gives them.
//
// Thread rules: every member may be called from any thread. The thread that makes
// the engine is its main thread (TaskRunnerRunOnCurrentThread says so too).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/embedder/embedder.h"

namespace tarnwick::support {

class RecordingEngine : public embedder::FlutterEngine {
 public:
  // The engine calls a test can refuse.
  enum class Call {
    PointerEvent,
    WindowMetrics,
    Locale,
    PlatformMessage,
    PlatformMessageWithReply,
    PlatformMessageResponse,
    KeyEvent,
    RegisterTexture,
    UnregisterTexture,
    MarkTextureFrame,
  };

  // When and where a call came.
  struct Stamp {
    uint64_t order;  // from nextCallOrder
    std::thread::id thread;
    bool onMainThread;
  };
  struct Message {
    embedder::PlatformMessage message;
    bool withReply;
    Stamp stamp;
  };
  struct Response {
    embedder::PlatformMessageResponseHandle handle;
    std::vector<uint8_t> reply;
    Stamp stamp;
  };
  struct Locale {
    std::string language;
    std::string country;
    std::string script;
    friend bool operator==(const Locale&, const Locale&) = default;
  };
  struct KeyEventCall {
    embedder::KeyEvent event;
    bool wantsAnswer;
    Stamp stamp;
  };
  struct TextureCall {
    Call call;  // RegisterTexture, UnregisterTexture or MarkTextureFrame
    int64_t textureID;
    Stamp stamp;
  };

  RecordingEngine();

  [[nodiscard]] Error SendPointerEvent(const embedder::PointerEvent& event) override;
  [[nodiscard]] Error SendWindowMetricsEvent(const embedder::WindowMetricsEvent& event) override;
  [[nodiscard]] Error UpdateSystemLocale(const std::string& language, const std::string& country,
                                         const std::string& script) override;
  [[nodiscard]] Error SendPlatformMessage(const embedder::PlatformMessage& message) override;
  [[nodiscard]] Error SendPlatformMessageResponse(embedder::PlatformMessageResponseHandle responseHandle,
                                                  std::span<const uint8_t> reply) override;
  // Refused: onReply hears the refusal at once, as from the engine record. Otherwise
  // onReply is held (TakeReplyCallbacks).
  [[nodiscard]] Error SendPlatformMessageWithReply(const std::string& channel, std::span<const uint8_t> message,
                                                   embedder::ReplyCallback onReply) override;
  // The same for onHandled, when there is one (TakeKeyAnswers).
  [[nodiscard]] Error SendKeyEvent(const embedder::KeyEvent& event, embedder::KeyEventCallback onHandled) override;
  [[nodiscard]] Error RegisterExternalTexture(int64_t textureID) override;
  [[nodiscard]] Error UnregisterExternalTexture(int64_t textureID) override;
  [[nodiscard]] Error MarkExternalTextureFrameAvailable(int64_t textureID) override;

  // The call fails with this error from now on (still recorded); an empty one ends the refusal.
  void Refuse(Call call, Error refusal);

  std::vector<embedder::PointerEvent> PointerEvents() const { return copy(pointerEvents_); }
  std::vector<embedder::WindowMetricsEvent> WindowMetrics() const { return copy(windowMetrics_); }
  std::vector<Locale> Locales() const { return copy(locales_); }
  // Sent with and without a reply, in order.
  std::vector<Message> Messages() const { return copy(messages_); }
  std::vector<Response> Responses() const { return copy(responses_); }
  std::vector<KeyEventCall> KeyEvents() const { return copy(keyEvents_); }
  std::vector<TextureCall> TextureCalls() const { return copy(textureCalls_); }

  size_t HeldReplyCallbacks() const;
  // The held answers, in order; they are no longer held.
  std::vector<embedder::ReplyCallback> TakeReplyCallbacks();
  std::vector<embedder::KeyEventCallback> TakeKeyAnswers();

  // Forgets every recorded call and held answer; refusals stay.
  void Clear();

  std::thread::id MainThread() const { return mainThread_; }

 private:
  // A copy taken under mutex_.
  template <class T>
  std::vector<T> copy(const std::vector<T>& calls) const {
    std::lock_guard lock(mutex_);
    return calls;
  }
  Error recordTexture(Call call, int64_t textureID);
  // Callers hold mutex_.
  Stamp stamp() const;
  Error refusal(Call call) const;

  const std::thread::id mainThread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::map<Call, Error> refusals_;
  std::vector<embedder::PointerEvent> pointerEvents_;
  std::vector<embedder::WindowMetricsEvent> windowMetrics_;
  std::vector<Locale> locales_;
  std::vector<Message> messages_;
  std::vector<Response> responses_;
  std::vector<KeyEventCall> keyEvents_;
  std::vector<TextureCall> textureCalls_;
  std::vector<embedder::ReplyCallback> replyCallbacks_;
  std::vector<embedder::KeyEventCallback> keyAnswers_;
};

}  // namespace tarnwick::support
