// The engine record: one running engine instance and the callbacks through which
// it reaches the rest of the shell.
//
// Thread rules: the callback fields are written only before Run, on the main
// thread, and read without a lock by the proxies afterwards. Run, Shutdown and
// the engine calls run on the main thread (the messenger carries sends from
// other threads there). `sync` orders Shutdown against SendPlatformMessage and
// SendPlatformMessageResponse.
// The engine calls are virtual so that tests can stand a small fake in for the
// engine library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedder/engine_api.h"
#include "shell/internal/held_keys.h"
#include "shell/plugin/errors.h"

namespace tarnwick::embedder {

// The engine's result codes plus the binding's own -1.
enum Result : int32_t {
  ResultSuccess = 0,
  ResultInvalidLibraryVersion = 1,
  ResultInvalidArguments = 2,
  ResultInternalInconsistency = 3,
  ResultEngineNotRunning = -1,
};

// No error for ResultSuccess; otherwise "<caller> returned result code <n> (<meaning>)".
Error AsError(Result result, std::string_view caller);

using PlatformMessageResponseHandle = uintptr_t;

struct PlatformMessage {
  std::string Channel;
  std::vector<uint8_t> Message;
  // 0 when the sender expects no answer; always 0 on outgoing messages.
  PlatformMessageResponseHandle ResponseHandle = 0;

  bool ExpectsResponse() const { return ResponseHandle != 0; }
};

enum PointerPhase : int32_t {
  PointerPhaseCancel = 0,
  PointerPhaseUp = 1,
  PointerPhaseDown = 2,
  PointerPhaseMove = 3,
  PointerPhaseAdd = 4,
  PointerPhaseRemove = 5,
  PointerPhaseHover = 6,
};

enum PointerSignalKind : int32_t {
  PointerSignalKindNone = 0,
  PointerSignalKindScroll = 1,
};

enum PointerDeviceKind : int32_t {
  PointerDeviceKindMouse = 1,
  PointerDeviceKindTouch = 2,
};

using PointerButtonMouse = int64_t;
inline constexpr PointerButtonMouse PointerButtonMousePrimary = 1;
inline constexpr PointerButtonMouse PointerButtonMouseSecondary = 2;
inline constexpr PointerButtonMouse PointerButtonMouseMiddle = 4;

struct PointerEvent {
  PointerPhase Phase = PointerPhaseCancel;
  double X = 0;
  double Y = 0;
  PointerSignalKind SignalKind = PointerSignalKindNone;
  double ScrollDeltaX = 0;
  double ScrollDeltaY = 0;
  PointerButtonMouse Buttons = 0;

  friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

struct WindowMetricsEvent {
  int64_t Width = 0;
  int64_t Height = 0;
  double PixelRatio = 0;

  friend bool operator==(const WindowMetricsEvent&, const WindowMetricsEvent&) = default;
};

// The texture the external-texture callback hands back. Width and Height stay 0
// where the engine is to take the texture's own size. Release, when set, runs
// once on the main thread when the engine is done drawing the texture, and also
// when the engine never got it.
struct FlutterOpenGLTexture {
  uint32_t Target = 0;
  uint32_t Name = 0;
  uint32_t Format = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  std::function<void()> Release;
};

// One monitor as the engine is told of it.
struct Display {
  uint64_t ID = 0;
  bool Single = false;     // the only monitor there is
  double RefreshRate = 0;  // frames per second; 0 when unknown
  int64_t Width = 0;       // pixels
  int64_t Height = 0;
  double PixelRatio = 1.0;

  friend bool operator==(const Display&, const Display&) = default;
};

// One key event: its type values are the engine's own.
using KeyEvent = internal::heldkeys::KeyData;

// Whether the framework handled a key event, or an error when the engine
// refused the event or stopped before it answered.
using KeyEventCallback = std::function<void(Expected<bool> handled)>;

// The answer to an outgoing message sent with a response handle: its bytes, or
// an error when the engine is gone before it answered.
using ReplyCallback = std::function<void(Expected<std::vector<uint8_t>> reply)>;

class FlutterEngine {
 public:
  FlutterEngine() = default;
  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;
  virtual ~FlutterEngine();

  ::FlutterEngine Engine = nullptr;
  bool closed = false;  // guarded by sync
  std::mutex sync;

  std::function<bool()> GLMakeCurrent;
  std::function<bool()> GLClearCurrent;
  std::function<bool()> GLPresent;
  std::function<int32_t()> GLFboCallback;
  std::function<bool()> GLMakeResourceCurrent;
  std::function<void*(const std::string& name)> GLProcResolver;
  // Null (an empty optional) when there is no texture for this frame.
  std::function<std::optional<FlutterOpenGLTexture>(int64_t textureID, int64_t width, int64_t height)>
      GLExternalTextureFrameCallback;
  std::function<bool()> TaskRunnerRunOnCurrentThread;
  std::function<void(FlutterTask task, uint64_t targetTimeNanos)> TaskRunnerPostTask;
  // The message is shared: a reply sender keeps it until its reply has been sent.
  std::function<void(std::shared_ptr<PlatformMessage> message)> PlatfromMessage;
  // A message the binding could not take (its payload stays empty): it still needs
  // its one empty answer, which must not be sent from inside the engine's callback.
  // Without this callback the answer waits for Shutdown.
  std::function<void(std::shared_ptr<const PlatformMessage> message)> PlatformMessageRefused;
  // The engine wants its next frame: the baton is to be answered once, with
  // OnVsync on the main thread. Called on an engine thread. Without it the
  // engine paces its frames with a timer of its own.
  std::function<void(intptr_t baton)> VsyncCallback;
  // A hot restart is about to start a new isolate: what the old one set up (a
  // text client, held keys) is gone with it.
  std::function<void()> PreEngineRestart;

  // A semantics update of the implicit view; the records live only for the call.
  // Main thread, inside an engine task, and only while semantics are enabled.
  std::function<void(const FlutterSemanticsUpdate2& update)> UpdateSemantics;

  std::string AssetsPath;
  std::string IcuDataPath;
  std::string ElfSnapshotPath;
  FlutterEngineAOTData aotDataSource = nullptr;

  // Starts the engine; userData is the engine cell. Main thread, once.
  [[nodiscard]] Error Run(void* userData, const std::vector<std::string>& vmArgs);
  // Answers empty every incoming message still unanswered, then shuts the engine
  // down; later SendPlatformMessage and SendPlatformMessageResponse calls are
  // refused. Main thread, once.
  [[nodiscard]] Error Shutdown();

  // The binding notes each incoming message with a response handle as it arrives;
  // SendPlatformMessageResponse and Shutdown take it off again. Main thread.
  void AwaitResponse(PlatformMessageResponseHandle responseHandle, const std::string& channel);

  // The events and the locale are refused once the engine has shut down. Main thread.
  [[nodiscard]] virtual Error SendPointerEvent(const PointerEvent& event);
  [[nodiscard]] virtual Error SendWindowMetricsEvent(const WindowMetricsEvent& event);
  [[nodiscard]] virtual Error UpdateSystemLocale(const std::string& language, const std::string& country,
                                                 const std::string& script);
  [[nodiscard]] virtual Error SendPlatformMessage(const PlatformMessage& message);
  [[nodiscard]] virtual Error SendPlatformMessageResponse(PlatformMessageResponseHandle responseHandle,
                                                          std::span<const uint8_t> reply);
  [[nodiscard]] virtual Error RunTask(const FlutterTask& task);

  // Answers a baton of VsyncCallback: the frame starts at frameStartNanos and
  // should be shown by frameTargetNanos, both on the engine clock. Main thread.
  [[nodiscard]] virtual Error OnVsync(intptr_t baton, uint64_t frameStartNanos, uint64_t frameTargetNanos);
  // Tells the engine the monitors there are, at start-up. Main thread.
  [[nodiscard]] virtual Error NotifyDisplayUpdate(const std::vector<Display>& displays);

  // An outgoing message that asks for an answer. onReply runs once: on the main
  // thread with the answer, or with an error when the engine refuses the message
  // (the same error is returned) or shuts down first. Main thread.
  [[nodiscard]] virtual Error SendPlatformMessageWithReply(const std::string& channel, std::span<const uint8_t> message,
                                                           ReplyCallback onReply);

  // Sends one key event, stamped with the engine clock in microseconds; an
  // empty Character goes out as null. onHandled (may be empty) runs once: on
  // the main thread with the framework's answer, or with an error when the
  // engine refuses the event (the same error is returned) or shuts down first.
  // Main thread.
  [[nodiscard]] virtual Error SendKeyEvent(const KeyEvent& event, KeyEventCallback onHandled);

  // Asks the engine for semantics updates, or to stop them. Main thread.
  [[nodiscard]] virtual Error UpdateSemanticsEnabled(bool enabled);
  // An action on a node of the implicit view; data is the standard codec's
  // encoding of its argument (empty for none). Through the engine's newer entry
  // point where it has one, else the older one. Main thread.
  [[nodiscard]] virtual Error SendSemanticsAction(uint64_t nodeID, FlutterSemanticsAction action,
                                                  std::span<const uint8_t> data);

  // External textures of plugins; refused once the engine has shut down. Main thread.
  [[nodiscard]] virtual Error RegisterExternalTexture(int64_t textureID);
  [[nodiscard]] virtual Error UnregisterExternalTexture(int64_t textureID);
  [[nodiscard]] virtual Error MarkExternalTextureFrameAvailable(int64_t textureID);

 private:
  // Null where the engine has no FlutterEngineSendSemanticsAction. Set by Run.
  FlutterEngineSendSemanticsActionFnPtr sendSemanticsAction_ = nullptr;
  bool isClosed();

  // The engine frees a response handle, and the Dart caller stops waiting, only
  // once it is answered. Channel names for the failure line; guarded by sync.
  std::map<PlatformMessageResponseHandle, std::string> unanswered_;
};

std::unique_ptr<FlutterEngine> NewFlutterEngine();

}  // namespace tarnwick::embedder
