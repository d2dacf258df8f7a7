// One running stand-in engine: it plays its script (or the demo) against the
// shell from threads of its own, the way a real engine's threads would, and
// answers the shell's calls.
//
// Thread rules: the thread that called FlutterEngineRun is the main thread.
// Tasks go to the shell only through its post_task_callback, from any thread;
// everything that calls back into the shell's window or channels
// (make_current, present, fbo_callback, the texture frame callback,
// platform_message_callback, reply data callbacks) runs inside a task that the
// shell runs with FlutterEngineRunTask. The call methods below may come from
// any thread. No lock is held while the shell is called back.
#pragma once

#include "shell/embedder/engine_api.h"
#include "standin/gl.h"
#include "standin/script.h"
#include "standin/trace.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace standin {

enum class Runner { kPlatform, kRender };

}  // namespace standin

// The engine's task runners: the shell sees only their addresses.
struct _FlutterTaskRunner {
  standin::Runner role;
};

namespace standin {

// What the shell gave FlutterEngineRun, copied: its records live only for the call.
struct ShellCallbacks {
  void* user_data = nullptr;
  BoolCallback make_current = nullptr;
  BoolCallback clear_current = nullptr;
  BoolCallback present = nullptr;
  UIntCallback fbo_callback = nullptr;
  BoolCallback make_resource_current = nullptr;
  ProcResolver gl_proc_resolver = nullptr;
  TextureFrameCallback gl_external_texture_frame_callback = nullptr;
  FlutterPlatformMessageCallback platform_message_callback = nullptr;
  FlutterUpdateSemanticsCallback2 update_semantics_callback2 = nullptr;
  FlutterVsyncCallback vsync_callback = nullptr;
  FlutterLogMessageCallback log_message_callback = nullptr;
  OnPreEngineRestartCallback on_pre_engine_restart_callback = nullptr;
  FlutterTaskRunnerDescription platform_runner{};
  FlutterTaskRunnerDescription render_runner{};
};

class Engine {
 public:
  // Without a script the engine runs the demo. The calling thread is the main thread.
  Engine(ShellCallbacks shell, std::optional<script::Script> script);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the steps (or the demo) on a thread of the engine's own.
  void Start();

  FlutterEngineResult Shutdown();
  FlutterEngineResult RunTask(const FlutterTask* task);
  FlutterEngineResult SendPlatformMessage(const FlutterPlatformMessage* message);
  FlutterEngineResult SendPlatformMessageResponse(const FlutterPlatformMessageResponseHandle* handle,
                                                  const uint8_t* data, size_t size);
  FlutterEngineResult CreateResponseHandle(FlutterDataCallback callback, void* user_data,
                                           FlutterPlatformMessageResponseHandle** out);
  FlutterEngineResult ReleaseResponseHandle(FlutterPlatformMessageResponseHandle* handle);
  FlutterEngineResult SendWindowMetrics(const FlutterWindowMetricsEvent* event);
  FlutterEngineResult SendPointerEvents(const FlutterPointerEvent* events, size_t count);
  FlutterEngineResult UpdateLocales(const FlutterLocale** locales, size_t count);
  FlutterEngineResult SendKeyEvent(const FlutterKeyEvent* event, FlutterKeyEventCallback callback, void* user_data);
  FlutterEngineResult UpdateSemanticsEnabled(bool enabled);
  // FlutterEngineSendSemanticsAction (with its view) or FlutterEngineDispatchSemanticsAction (view -1: none given).
  FlutterEngineResult SemanticsAction(const char* call, int64_t view_id, uint64_t node_id, uint32_t action,
                                      const uint8_t* data, size_t size);
  FlutterEngineResult OnVsync(intptr_t baton, uint64_t frame_start_time_nanos, uint64_t frame_target_time_nanos);
  FlutterEngineResult NotifyDisplayUpdate(FlutterEngineDisplaysUpdateType update_type,
                                          const FlutterEngineDisplay* displays, size_t display_count);
  // FlutterEngineRegisterExternalTexture, ...Unregister... and ...MarkExternalTextureFrameAvailable.
  FlutterEngineResult ExternalTexture(const char* call, int64_t id);

  // Writes the line and counts it for the "wait" steps it matches.
  void Trace(trace::Line& line);
  bool OnMain() const { return std::this_thread::get_id() == main_thread_; }

 private:
  // The answers to one flood step's messages, guarded by mutex_.
  struct FloodCount {
    int64_t responses = 0;
    int64_t duplicates = 0;
    int64_t in_callback = 0;
  };
  // A message posted with a response handle, until the shell answers it (a
  // flood's messages until the flood step ends, to count duplicates). Only a
  // delivered one can be answered: one still queued at shutdown never reached the shell.
  struct Outstanding {
    std::string id;
    std::string channel;
    std::shared_ptr<FloodCount> flood;
    bool answered = false;
    bool delivered = false;
  };
  // A response handle the shell made for one of its own messages.
  struct ShellHandle {
    FlutterDataCallback callback = nullptr;
    void* user_data = nullptr;
    bool sent = false;
  };
  struct PendingTask {
    const char* kind = "";
    Runner runner = Runner::kPlatform;
    uint64_t target_ns = 0;
    std::function<void()> run;
  };
  // The fields of a trace line that a wait can look at.
  struct LineKey {
    explicit LineKey(const trace::Line& line);
    std::string_view call, channel, id, text;
  };
  // What one or more "wait" steps of the script look for, and how many trace
  // lines since the start matched it: all that a wait needs of the trace.
  struct Watch {
    std::string call;
    std::optional<std::string> channel, id, contains;
    int64_t matched = 0;
    bool Matches(const LineKey& line) const;
  };
  // Looks strings up by std::string_view, so a trace line's fields need no copies.
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <class T>
  using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;
  // The watches of one call (indices into watches_), by the id they ask for and,
  // apart, those that ask for none: a line is checked only against the watches
  // it could match, however many waits the script holds.
  struct CallWatches {
    StringMap<std::vector<size_t>> by_id;
    std::vector<size_t> any_id;
  };
  // A baton handed to the shell's vsync callback, until the shell answers it.
  struct Baton {
    uint64_t requested_ns = 0;
    bool answered = false;
    uint64_t frame_start_ns = 0;
  };
  // A texture the shell gave that the engine still draws from, as a real
  // engine keeps one through the frames of its layer tree.
  struct HeldTexture {
    int64_t id = 0;
    FlutterOpenGLTexture texture{};
    int64_t hold = 0;    // the texture steps it is kept through
    int64_t left = 0;    // of them, those still to come
    int64_t pixels = 0;  // texels to read back again when it is let go
  };
  struct DemoState {
    double width = 800, height = 600, x = 0, y = 0;
    uint8_t blue = 160;
    bool dirty = true;
  };

  // Sets the line's error and result, traces it and gives kInvalidArguments.
  FlutterEngineResult Reject(trace::Line& line, const char* why);
  // Hands a task to the shell's runner; dropped once the engine stops.
  void Post(Runner runner, const char* kind, std::function<void()> run, uint64_t target_ns);
  // Runs inside a task: calls platform_message_callback with the message.
  void Deliver(const std::string& channel, const script::Bytes& payload, uintptr_t handle);
  // Fresh response-handle values, of messages delivered to the shell and of
  // handles the shell makes, from ranges apart; called with mutex_ held.
  uintptr_t NewMessageHandleLocked();
  uintptr_t NewShellHandleLocked();
  // A handle this engine gave a message of its own, whether or not it is still outstanding.
  bool WasMessageHandleLocked(uintptr_t handle) const;
  const Watch& WatchOf(const script::Wait& step) const;
  const gl::Functions& Gl();
  // Sleeps, or returns false early when the engine stops.
  bool SleepFor(std::chrono::nanoseconds duration);
  bool Stopping();
  void Stop();

  void RunSteps(const std::vector<script::Step>& steps);
  void Play(const script::Sleep& step);
  void Play(const script::Frame& step);
  void Play(const script::Send& step);
  void Play(const script::Wait& step);
  void Play(const script::Task& step);
  void Play(const script::Texture& step);
  // Traces the release and calls the texture's destruction callback. Main thread,
  // inside a render task unless the engine is shutting down.
  void LetGo(const HeldTexture& held, bool at_shutdown);
  void Play(const script::Reply& step);
  void Play(const script::Flood& step);
  void Play(const script::ResourceContext& step);
  void Play(const script::Semantics& step);
  // Posts a platform task that hands the update to the shell while semantics are on.
  void PostSemantics(const script::Semantics& update);
  void Play(const script::Animate& step);
  // Asks the shell for the next frame and waits for its answer; the frame's
  // start, or nothing when the engine stops or the shell never answers.
  std::optional<uint64_t> AwaitVsync();
  void Play(const script::Log& step);
  void Play(const script::Restart& step);
  void Play(const std::shared_ptr<const script::Parallel>& step);
  void Play(const std::shared_ptr<const script::Repeat>& step);
  void DrawFrame(const script::Frame& frame);
  void DemoLoop();
  void DemoKey(std::span<const uint8_t> payload);

  const ShellCallbacks shell_;
  const std::optional<script::Script> script_;
  const std::thread::id main_thread_;
  _FlutterTaskRunner platform_runner_{Runner::kPlatform};
  _FlutterTaskRunner render_runner_{Runner::kRender};
  std::once_flag gl_once_;
  gl::Functions gl_;

  std::mutex mutex_;
  std::condition_variable changed_;  // stop, a counted trace line, a flood response, demo input
  bool stopping_ = false;
  uint64_t next_task_ = 1;
  uintptr_t next_message_handle_ = 0;
  uintptr_t next_shell_handle_ = 0;
  std::map<uint64_t, PendingTask> tasks_;
  std::map<uintptr_t, Outstanding> outstanding_;
  std::map<uintptr_t, ShellHandle> shell_handles_;
  std::map<std::string, script::Reply> replies_;
  std::set<int64_t> textures_;              // registered external texture ids
  std::vector<HeldTexture> held_textures_;  // in the order given
  bool semantics_enabled_ = false;
  std::vector<bool> semantics_answers_used_;  // by index into script_->semantics_answers
  std::map<intptr_t, Baton> batons_;
  intptr_t next_baton_ = 1;
  // One watch per distinct wait of the script and its indices, fixed at
  // construction (only the counts change, under mutex_).
  std::vector<Watch> watches_;
  StringMap<CallWatches> watches_by_call_;
  std::unordered_map<const script::Wait*, size_t> watch_of_step_;
  DemoState demo_;

  std::thread player_;
};

}  // namespace standin
