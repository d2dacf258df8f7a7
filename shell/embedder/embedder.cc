#include "shell/embedder/embedder.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "shell/embedder/embedder_helper.h"
#include "shell/embedder/embedder_proxy.h"
#include "shell/embedder/pending_replies.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::embedder {
namespace {

// Shared by the send methods and failPendingReplies, so a callback sees the same call name whether
// the send failed or the engine stopped.
constexpr std::string_view kSendWithReplyLabel = "engine.SendPlatformMessageWithReply()";
constexpr std::string_view kSendKeyEventLabel = "engine.SendKeyEvent()";

// A copy of bytes that the engine reads during one call. Its pointer is never
// null, not even for an empty payload, because the engine may reject a null
// buffer whatever the length.
class OwnedBytes {
 public:
  // An empty payload still allocates one byte to get a real pointer, while size() stays 0, so that
  // uninitialised byte is not part of the payload.
  explicit OwnedBytes(std::span<const uint8_t> bytes)
      : size_(bytes.size()), data_(std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(size_, 1))) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  // Must stay declared before data_: members are initialised in this order, and the allocation
  // reads size_.
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// A plain cast, so the values of Result have to match those of FlutterEngineResult.
Result resultOf(FlutterEngineResult result) {
  return static_cast<Result>(result);
}

// Sends a copy of the payload under a copy of the channel name; the engine reads
// both only during the call.
Result sendMessage(::FlutterEngine engine, const std::string& channel, std::span<const uint8_t> message,
                   const FlutterPlatformMessageResponseHandle* responseHandle) {
  OwnedBytes payload(message);
  std::string channelCopy = channel;  // NOLINT(performance-unnecessary-copy-initialization): see above
  FlutterPlatformMessage out{};
  out.struct_size = kPlatformMessageSize;
  out.channel = channelCopy.c_str();
  out.message = payload.data();
  out.message_size = payload.size();
  out.response_handle = responseHandle;
  return resultOf(FlutterEngineSendPlatformMessage(engine, &out));
}

Result sendResponse(::FlutterEngine engine, PlatformMessageResponseHandle responseHandle,
                    std::span<const uint8_t> reply) {
  OwnedBytes bytes(reply);
  return resultOf(FlutterEngineSendPlatformMessageResponse(
      engine, reinterpret_cast<const FlutterPlatformMessageResponseHandle*>(responseHandle), bytes.data(),
      bytes.size()));
}

// Everyone still waiting for an answer from this engine hears that none will come.
void failPendingReplies(const FlutterEngine* owner) {
  for (ReplyCallback& onReply : pending_replies::TakeAll(owner)) {
    onReply(Fail(AsError(ResultEngineNotRunning, kSendWithReplyLabel)));
  }
  for (KeyEventCallback& onHandled : pending_replies::TakeAllKeyEvents(owner)) {
    onHandled(Fail(AsError(ResultEngineNotRunning, kSendKeyEventLabel)));
  }
}

}  // namespace

// Success becomes an empty Error, so a method can return the outcome of an engine call directly.
Error AsError(Result result, std::string_view caller) {
  std::string_view meaning;
  switch (result) {
    case ResultSuccess:
      return {};
    case ResultInvalidLibraryVersion:
      meaning = "invalid library version";
      break;
    case ResultInvalidArguments:
      meaning = "invalid arguments";
      break;
    case ResultInternalInconsistency:
      meaning = "internal inconsistency";
      break;
    case ResultEngineNotRunning:
      meaning = "engine not running";
      break;
    // Also catches codes that this switch does not know; the number is still printed in the text.
    default:
      meaning = "unknown result code";
      break;
  }
  return Error(fmt::format("{} returned result code {} ({})", caller, static_cast<int32_t>(result), meaning));
}

// Covers an engine that is destroyed while callbacks still wait. It only tells them; stopping the
// engine is the work of Shutdown.
FlutterEngine::~FlutterEngine() {
  failPendingReplies(this);
}

std::unique_ptr<FlutterEngine> NewFlutterEngine() {
  return std::make_unique<FlutterEngine>();
}

Error FlutterEngine::Run(void* userData, const std::vector<std::string>& vmArgs) {
  internal::assertMainThread();
  // The engine keeps nothing of these after the call: they are ours and die with it.
  std::vector<std::string> argCopies(vmArgs);
  std::vector<const char*> argv;
  argv.reserve(argCopies.size() + 1);
  for (const std::string& arg : argCopies) argv.push_back(arg.c_str());
  // The closing null keeps the array valid (never a null pointer) when there are no arguments.
  argv.push_back(nullptr);
  std::string assetsPath = AssetsPath;
  std::string icuDataPath = IcuDataPath;

  FlutterProjectArgs args{};
  args.assets_path = assetsPath.c_str();
  args.icu_data_path = icuDataPath.c_str();
  args.command_line_argc = static_cast<int>(argCopies.size());
  args.command_line_argv = argv.data();
  args.shutdown_dart_vm_when_done = true;

  std::string elfPath;
  FlutterEngineAOTDataSource source{};
  if (FlutterEngineRunsAOTCompiledDartCode()) {
    elfPath = ElfSnapshotPath;
    createAOTDataSource(source, elfPath.c_str());
    FlutterEngineResult made = FlutterEngineCreateAOTData(&source, &aotDataSource);
    if (made != kSuccess) return AsError(resultOf(made), "C.FlutterEngineCreateAOTData()");
    args.aot_data = aotDataSource;
  }

  // Only a shell that answers batons may be asked for them; otherwise the engine keeps its own timer.
  if (VsyncCallback) args.vsync_callback = proxy_vsync_callback;

  args.struct_size = kProjectArgsSize;
  FlutterEngineProcTable procs{};
  procs.struct_size = sizeof procs;
  if (FlutterEngineGetProcAddresses(&procs) == kSuccess) sendSemanticsAction_ = procs.SendSemanticsAction;
  FlutterEngineResult started = runFlutter(userData, &Engine, args);
  // An engine that reports success but hands back no handle has not started.
  if (Engine == nullptr) return AsError(ResultInvalidArguments, "engine.Run()");
  return AsError(resultOf(started), "engine.Run()");
}

Error FlutterEngine::Shutdown() {
  internal::assertMainThread();
  // The lambda limits the lock to the shutdown itself: each early return inside it releases sync
  // and still reaches the callbacks waiting below.
  Error outcome = [this]() -> Error {
    std::lock_guard guard(sync);
    // Handles are answered with an empty reply while the engine still runs, because they belong to
    // it and cannot be used later. A failed answer is only logged, so the remaining handles still
    // get theirs.
    for (const auto& [responseHandle, channel] : unanswered_) {
      if (Error failed = AsError(sendResponse(Engine, responseHandle, {}), "engine.SendPlatformMessageResponse()")) {
        internal::log::Printf("failed to answer the message on channel '{}' before shutdown: {}",
                              internal::log::Foreign(channel), failed.Text());
      }
    }
    unanswered_.clear();
    // Set under the lock that the senders take for their check, so a send that comes after this is
    // refused before it reaches the engine.
    closed = true;
    if (Error failed = AsError(resultOf(FlutterEngineShutdown(Engine)), "engine.Shutdown()")) return failed;
    // Released only after the engine has stopped, since it runs code from this data; a failed
    // shutdown returns above and leaves it loaded.
    if (FlutterEngineRunsAOTCompiledDartCode()) {
      return AsError(resultOf(FlutterEngineCollectAOTData(aotDataSource)), "engine.Shutdown()");
    }
    return {};
  }();
  // Told after the lock is released: a reply callback may send again and must find `closed` set.
  failPendingReplies(this);
  return outcome;
}

Error FlutterEngine::SendPointerEvent(const PointerEvent& event) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.SendPointerEvent");
  FlutterPointerEvent out{};
  out.struct_size = kPointerEventSize;
  out.phase = static_cast<FlutterPointerPhase>(event.Phase);
  out.timestamp = FlutterEngineGetCurrentTime() / 1000;
  out.x = event.X;
  out.y = event.Y;
  out.device = 0;
  out.signal_kind = static_cast<FlutterPointerSignalKind>(event.SignalKind);
  out.scroll_delta_x = event.ScrollDeltaX;
  out.scroll_delta_y = event.ScrollDeltaY;
  out.device_kind = kFlutterPointerDeviceKindMouse;
  out.buttons = event.Buttons;
  return AsError(resultOf(FlutterEngineSendPointerEvent(Engine, &out, 1)), "engine.SendPointerEvent");
}

Error FlutterEngine::SendWindowMetricsEvent(const WindowMetricsEvent& event) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.SendWindowMetricsEvent()");
  FlutterWindowMetricsEvent out{};
  out.struct_size = kWindowMetricsEventSize;
  out.width = static_cast<size_t>(event.Width);
  out.height = static_cast<size_t>(event.Height);
  out.pixel_ratio = event.PixelRatio;
  return AsError(resultOf(FlutterEngineSendWindowMetricsEvent(Engine, &out)), "engine.SendWindowMetricsEvent()");
}

Error FlutterEngine::UpdateSystemLocale(const std::string& language, const std::string& country,
                                        const std::string& script) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.UpdateSystemLocale()");
  // The engine is handed strings of the call's own, as with every outgoing message.
  std::string languageCode = language;  // NOLINT(performance-unnecessary-copy-initialization)
  std::string countryCode = country;    // NOLINT(performance-unnecessary-copy-initialization)
  std::string scriptCode = script;      // NOLINT(performance-unnecessary-copy-initialization)
  FlutterLocale locale{};
  locale.struct_size = kLocaleSize;
  locale.language_code = languageCode.c_str();
  locale.country_code = countryCode.c_str();
  locale.script_code = scriptCode.c_str();
  locale.variant_code = nullptr;
  const FlutterLocale* locales[] = {&locale};
  return AsError(resultOf(FlutterEngineUpdateLocales(Engine, locales, 1)), "engine.UpdateSystemLocale()");
}

Error FlutterEngine::SendPlatformMessage(const PlatformMessage& message) {
  internal::assertMainThread();
  std::lock_guard guard(sync);
  if (closed) return AsError(ResultEngineNotRunning, "engine.SendPlatformMessage()");
  return AsError(sendMessage(Engine, message.Channel, message.Message,
                             reinterpret_cast<const FlutterPlatformMessageResponseHandle*>(message.ResponseHandle)),
                 "engine.SendPlatformMessage()");
}

Error FlutterEngine::SendPlatformMessageResponse(PlatformMessageResponseHandle responseHandle,
                                                 std::span<const uint8_t> reply) {
  internal::assertMainThread();
  // A reply still queued when the engine stopped must not reach it: its handle died with it.
  std::lock_guard guard(sync);
  if (closed) return AsError(ResultEngineNotRunning, "engine.SendPlatformMessageResponse()");
  // Removed before the send, even if that fails, so Shutdown does not answer the same handle a
  // second time.
  unanswered_.erase(responseHandle);
  return AsError(sendResponse(Engine, responseHandle, reply), "engine.SendPlatformMessageResponse()");
}

void FlutterEngine::AwaitResponse(PlatformMessageResponseHandle responseHandle, const std::string& channel) {
  internal::assertMainThread();
  std::lock_guard guard(sync);
  // Remembers a message that still needs an answer until SendPlatformMessageResponse or Shutdown
  // deals with it. The channel name serves only the log line there.
  unanswered_.insert_or_assign(responseHandle, channel);
}

Error FlutterEngine::UpdateSemanticsEnabled(bool enabled) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.UpdateSemanticsEnabled()");
  return AsError(resultOf(FlutterEngineUpdateSemanticsEnabled(Engine, enabled)), "engine.UpdateSemanticsEnabled()");
}

Error FlutterEngine::SendSemanticsAction(uint64_t nodeID, FlutterSemanticsAction action,
                                         std::span<const uint8_t> data) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.SendSemanticsAction()");
  OwnedBytes bytes(data);
  const uint8_t* payload = data.empty() ? nullptr : bytes.data();
  if (sendSemanticsAction_ != nullptr) {
    FlutterSendSemanticsActionInfo info{};
    info.struct_size = kSendSemanticsActionInfoSize;
    info.view_id = 0;  // the implicit view
    info.node_id = nodeID;
    info.action = action;
    info.data = payload;
    info.data_length = bytes.size();
    return AsError(resultOf(sendSemanticsAction_(Engine, &info)), "engine.SendSemanticsAction()");
  }
  return AsError(resultOf(FlutterEngineDispatchSemanticsAction(Engine, nodeID, action, payload, bytes.size())),
                 "engine.SendSemanticsAction()");
}

Error FlutterEngine::RunTask(const FlutterTask& task) {
  internal::assertMainThread();
  return AsError(resultOf(FlutterEngineRunTask(Engine, &task)), "engine.RunTask()");
}

Error FlutterEngine::OnVsync(intptr_t baton, uint64_t frameStartNanos, uint64_t frameTargetNanos) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.OnVsync()");
  return AsError(resultOf(FlutterEngineOnVsync(Engine, baton, frameStartNanos, frameTargetNanos)), "engine.OnVsync()");
}

Error FlutterEngine::NotifyDisplayUpdate(const std::vector<Display>& displays) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.NotifyDisplayUpdate()");
  std::vector<FlutterEngineDisplay> out;
  out.reserve(displays.size());
  for (const Display& display : displays) {
    FlutterEngineDisplay record{};
    record.struct_size = kEngineDisplaySize;
    record.display_id = display.ID;
    record.single_display = display.Single;
    record.refresh_rate = display.RefreshRate;
    record.width = static_cast<size_t>(std::max<int64_t>(display.Width, 0));
    record.height = static_cast<size_t>(std::max<int64_t>(display.Height, 0));
    record.device_pixel_ratio = display.PixelRatio;
    out.push_back(record);
  }
  return AsError(resultOf(FlutterEngineNotifyDisplayUpdate(Engine, kFlutterEngineDisplaysUpdateTypeStartup, out.data(),
                                                           out.size())),
                 "engine.NotifyDisplayUpdate()");
}

Error FlutterEngine::SendPlatformMessageWithReply(const std::string& channel, std::span<const uint8_t> message,
                                                  ReplyCallback onReply) {
  internal::assertMainThread();
  std::unique_lock guard(sync);
  if (closed) {
    // Released before the callback runs, because the callback may send again and would then block
    // on sync.
    guard.unlock();
    Error refused = AsError(ResultEngineNotRunning, kSendWithReplyLabel);
    if (onReply) onReply(Fail(refused));
    return refused;
  }

  // The engine gets a key, not a pointer: see pending_replies.h.
  uintptr_t key = pending_replies::Add(this, std::move(onReply));
  FlutterPlatformMessageResponseHandle* responseHandle = nullptr;
  Error failed = AsError(resultOf(createMessageResponseHandle(Engine, reinterpret_cast<void*>(key), &responseHandle)),
                         "C.FlutterPlatformMessageCreateResponseHandle()");
  if (!failed) {
    // The callback is already stored under its key at this point, so it can be found however early
    // the reply comes.
    failed = AsError(sendMessage(Engine, channel, message, responseHandle), kSendWithReplyLabel);
    // The message in flight holds the engine's own reference to the handle; ours goes now.
    if (Error released = AsError(resultOf(FlutterPlatformMessageReleaseResponseHandle(Engine, responseHandle)),
                                 "C.FlutterPlatformMessageReleaseResponseHandle()")) {
      // Only logged: the outcome of the send is already known, and a failed release does not
      // change it.
      internal::log::Line(released.Text());
    }
  }
  guard.unlock();

  if (failed) {
    // Taking the callback out of the store keeps it from running twice: if something else has
    // already taken it, there is nothing left to call. The caller gets the same error as the
    // return value.
    if (ReplyCallback waiting = pending_replies::Take(key)) waiting(Fail(failed));
  }
  return failed;
}

Error FlutterEngine::SendKeyEvent(const KeyEvent& event, KeyEventCallback onHandled) {
  internal::assertMainThread();
  {
    std::lock_guard guard(sync);
    if (closed) {
      Error refused = AsError(ResultEngineNotRunning, kSendKeyEventLabel);
      if (onHandled) onHandled(Fail(refused));
      return refused;
    }
  }
  // Both run on the main thread, so Shutdown cannot come between the check and
  // the call; the lock is not held across it, so an answer given during the
  // call could send again without deadlock.
  std::string character = event.Character;
  FlutterKeyEvent out{};
  out.struct_size = kKeyEventSize;
  // Whole microseconds, as pointer events have them.
  const uint64_t micros = FlutterEngineGetCurrentTime() / 1000;
  out.timestamp = static_cast<double>(micros);
  out.type = static_cast<FlutterKeyEventType>(event.Type);
  out.physical = event.Physical;
  out.logical = event.Logical;
  out.character = character.empty() ? nullptr : character.c_str();
  out.synthesized = event.Synthesized;
  out.device_type = kFlutterKeyEventDeviceTypeKeyboard;
  // The engine gets a key, not a pointer: see pending_replies.h.
  uintptr_t key = onHandled ? pending_replies::AddKeyEvent(this, std::move(onHandled)) : 0;
  Error failed = AsError(resultOf(FlutterEngineSendKeyEvent(Engine, &out, key != 0 ? proxy_key_event_callback : nullptr,
                                                            reinterpret_cast<void*>(key))),
                         kSendKeyEventLabel);
  if (failed && key != 0) {
    if (KeyEventCallback waiting = pending_replies::TakeKeyEvent(key)) waiting(Fail(failed));
  }
  return failed;
}

bool FlutterEngine::isClosed() {
  // The engine handle dies with Shutdown: a plugin tearing down on the main thread
  // after it (and the window callbacks its GLFW calls may still run) must get the
  // refusal, not a call on a freed engine.
  std::lock_guard guard(sync);
  return closed;
}

Error FlutterEngine::RegisterExternalTexture(int64_t textureID) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.RegisterExternalTexture()");
  return AsError(resultOf(FlutterEngineRegisterExternalTexture(Engine, textureID)), "engine.RegisterExternalTexture()");
}

Error FlutterEngine::UnregisterExternalTexture(int64_t textureID) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.UnregisterExternalTexture()");
  return AsError(resultOf(FlutterEngineUnregisterExternalTexture(Engine, textureID)),
                 "engine.UnregisterExternalTexture()");
}

Error FlutterEngine::MarkExternalTextureFrameAvailable(int64_t textureID) {
  internal::assertMainThread();
  if (isClosed()) return AsError(ResultEngineNotRunning, "engine.MarkExternalTextureFrameAvailable()");
  return AsError(resultOf(FlutterEngineMarkExternalTextureFrameAvailable(Engine, textureID)),
                 "engine.MarkExternalTextureFrameAvailable()");
}

}  // namespace tarnwick::embedder
