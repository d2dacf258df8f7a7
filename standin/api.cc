// The engine library's exported functions: each traces its call with the
// arguments decoded, checks them as a real engine would, and hands running
// engines to their standin::Engine.
//
// Thread rules: any function may be called from any thread; the engine table
// is guarded by its own lock, never held while an engine works.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "shell/embedder/engine_api.h"
#include "standin/engine.h"
#include "standin/script.h"
#include "standin/trace.h"

namespace {

using standin::trace::Line;

// The engines that run, by handle. Destroying it at process exit stops and
// joins any engine the shell never shut down.
struct Registry {
  // Guards the three members below. Callers copy out or change what they need under it and let go
  // before tracing or calling an engine.
  std::mutex mutex;
  // The key is the engine's own address, cast to the opaque handle type. Shared ownership lets a
  // call that is under way keep its engine alive after a shutdown has taken the entry out.
  std::map<FlutterEngine, std::shared_ptr<standin::Engine>> engines;
  // Handles made by FlutterEngineCreateAOTData and not yet collected. They are made-up numbers in
  // pointer form, so they may be compared but not dereferenced.
  std::set<uintptr_t> aot_data;
  // Goes up with each handle made, so a collected handle is not given out again and a late use of
  // it is still recognised as unknown.
  uintptr_t next_aot_data = 1;
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once. It also means the table exists before the first exported function needs
// it, whatever the library's load order.
Registry& Engines() {
  static Registry registry;
  return registry;
}

// Looks the handle up under the lock and returns a shared pointer rather than a reference. The
// caller then owns a share, so a shutdown on another thread cannot destroy the engine between this
// lookup and the end of the call.
std::shared_ptr<standin::Engine> Find(FlutterEngine handle) {
  Registry& registry = Engines();
  std::lock_guard lock(registry.mutex);
  auto found = registry.engines.find(handle);
  return found == registry.engines.end() ? nullptr : found->second;
}

// Finishes a line that the caller began, so the line already carries the call's name and whatever
// was decoded before the fault. It writes straight to the trace and not through Engine::Trace, so
// a call refused here does not count towards a script's wait steps.
FlutterEngineResult Refused(Line& line, const std::string& why) {
  line["error"] = why;
  line["result"] = kInvalidArguments;
  standin::trace::Write(line);
  return kInvalidArguments;
}

// Runs `call` on the engine of the handle, or traces the call as refused.
template <class Call>
FlutterEngineResult OnEngine(FlutterEngine handle, const char* name, Call&& call) {
  // This local share must live until `call` returns, since the lambda gets a plain reference to
  // the engine.
  std::shared_ptr<standin::Engine> engine = Find(handle);
  if (engine == nullptr) {
    // `name` is needed just for this refusal. When the engine is found, the engine's own method
    // begins and traces the line, so tracing here as well would record the call twice.
    Line line = standin::trace::Begin(name);
    return Refused(line, "unknown engine handle (never started, or already shut down)");
  }
  return call(*engine);
}

// The script of this session; a bad one is reported on standard error too, so
// a test author sees it even without a trace.
std::expected<std::optional<standin::script::Script>, std::string> SessionScript(Line& line) {
  // Opening the trace comes before loading the script, so that a script error found below already
  // has a trace to go to.
  standin::trace::Open(std::getenv("TARNWICK_STANDIN_TRACE"));
  auto loaded = standin::script::Load();
  if (!loaded) {
    // The result has three states: an error, a good load without a script, and a script. That is
    // why callers test `script && *script` before they read a setting.
    std::fprintf(stderr, "standin: bad script: %s\n", loaded.error().c_str());
    Line mistake = standin::trace::Begin("script_error");
    mistake["error"] = loaded.error();
    // The caller's line must come from trace::Begin, as its call name is copied here to show which
    // API call met the bad script.
    mistake["during"] = line["call"];
    standin::trace::Write(mistake);
  }
  // The error is passed on and not decided here: FlutterEngineRun refuses to start on it, while
  // the other callers go on with their defaults.
  return loaded;
}

// A null C string has to become a JSON null explicitly, because building a JSON string from a null
// pointer is undefined behaviour.
nlohmann::ordered_json OrNull(const char* text) {
  if (text == nullptr) return nullptr;
  return text;
}

// Pointers are traced as set or not set, which keeps addresses, different in each run, out of the
// trace. A missing description gives a JSON null, so it can be told from one whose members are
// empty.
nlohmann::ordered_json DescribeRunner(const FlutterTaskRunnerDescription* runner) {
  if (runner == nullptr) return nullptr;
  return {{"struct_size", runner->struct_size},
          {"user_data", runner->user_data != nullptr},
          {"runs_task_on_current_thread_callback", runner->runs_task_on_current_thread_callback != nullptr},
          {"post_task_callback", runner->post_task_callback != nullptr},
          {"identifier", runner->identifier}};
}

// Decodes the renderer config; gives the reason to refuse it, or empty.
std::string DescribeRenderer(Line& line, const FlutterRendererConfig* config) {
  // With no config there is nothing to decode, so the line gets no renderer field at all.
  if (config == nullptr) return "no renderer config";
  nlohmann::ordered_json renderer;
  renderer["type"] = config->type;
  // The config holds a union, and `type` says which member is valid. open_gl may be read only
  // after this test, so for another renderer the trace shows nothing but the type.
  if (config->type != kOpenGL) {
    line["renderer"] = renderer;
    return "the stand-in draws only with OpenGL";
  }
  const FlutterOpenGLRendererConfig& gl = config->open_gl;
  renderer["struct_size"] = gl.struct_size;
  renderer["make_current"] = gl.make_current != nullptr;
  renderer["clear_current"] = gl.clear_current != nullptr;
  renderer["present"] = gl.present != nullptr;
  renderer["fbo_callback"] = gl.fbo_callback != nullptr;
  renderer["make_resource_current"] = gl.make_resource_current != nullptr;
  renderer["fbo_reset_after_present"] = gl.fbo_reset_after_present;
  renderer["surface_transformation"] = gl.surface_transformation != nullptr;
  renderer["gl_proc_resolver"] = gl.gl_proc_resolver != nullptr;
  renderer["gl_external_texture_frame_callback"] = gl.gl_external_texture_frame_callback != nullptr;
  renderer["fbo_with_frame_info_callback"] = gl.fbo_with_frame_info_callback != nullptr;
  renderer["present_with_info"] = gl.present_with_info != nullptr;
  // Stored before the checks below, so a refused config still appears in the trace with the
  // callbacks it did and did not set.
  line["renderer"] = renderer;
  if (gl.struct_size < sizeof(FlutterOpenGLRendererConfig)) return "the OpenGL renderer config is too small";
  // present_with_info and fbo_with_frame_info_callback are traced above but do not replace present
  // and fbo_callback here: a shell that sets only the newer pair is refused. make_resource_current
  // and gl_proc_resolver may be missing.
  if (!gl.make_current || !gl.clear_current || !gl.present || !gl.fbo_callback) {
    return "make_current, clear_current, present and fbo_callback are required";
  }
  return "";
}

// The names of the project-args members that are set (non-zero), so a test can
// check that nothing else is.
nlohmann::ordered_json SetMembers(const FlutterProjectArgs& args) {
  // Compares each member with a value-initialised one of its type, so zero, false and null count
  // as not set. The caller must have checked struct_size first, because this reads members right
  // up to the newer ones.
  nlohmann::ordered_json set = nlohmann::ordered_json::array();
  // The member's name and the test come from one token, so they cannot disagree.
#define STANDIN_NOTE(member) \
  if (args.member != decltype(args.member){}) set.push_back(#member)
  // struct_size is left out because DescribeArgs traces it by itself. A member missing from this
  // list would not show up when set, so a member added to the struct needs a line here too.
  STANDIN_NOTE(assets_path);
  STANDIN_NOTE(main_path__unused__);
  STANDIN_NOTE(packages_path__unused__);
  STANDIN_NOTE(icu_data_path);
  STANDIN_NOTE(command_line_argc);
  STANDIN_NOTE(command_line_argv);
  STANDIN_NOTE(platform_message_callback);
  STANDIN_NOTE(vm_snapshot_data);
  STANDIN_NOTE(vm_snapshot_data_size);
  STANDIN_NOTE(vm_snapshot_instructions);
  STANDIN_NOTE(vm_snapshot_instructions_size);
  STANDIN_NOTE(isolate_snapshot_data);
  STANDIN_NOTE(isolate_snapshot_data_size);
  STANDIN_NOTE(isolate_snapshot_instructions);
  STANDIN_NOTE(isolate_snapshot_instructions_size);
  STANDIN_NOTE(root_isolate_create_callback);
  STANDIN_NOTE(update_semantics_node_callback);
  STANDIN_NOTE(update_semantics_custom_action_callback);
  STANDIN_NOTE(persistent_cache_path);
  STANDIN_NOTE(is_persistent_cache_read_only);
  STANDIN_NOTE(vsync_callback);
  STANDIN_NOTE(custom_dart_entrypoint);
  STANDIN_NOTE(custom_task_runners);
  STANDIN_NOTE(shutdown_dart_vm_when_done);
  STANDIN_NOTE(compositor);
  STANDIN_NOTE(dart_old_gen_heap_size);
  STANDIN_NOTE(aot_data);
  STANDIN_NOTE(compute_platform_resolved_locale_callback);
  STANDIN_NOTE(dart_entrypoint_argc);
  STANDIN_NOTE(dart_entrypoint_argv);
  STANDIN_NOTE(log_message_callback);
  STANDIN_NOTE(log_tag);
  STANDIN_NOTE(on_pre_engine_restart_callback);
  STANDIN_NOTE(update_semantics_callback);
  STANDIN_NOTE(update_semantics_callback2);
#undef STANDIN_NOTE
  return set;
}

// Decodes the project args; gives the reason to refuse them, or empty.
std::string DescribeArgs(Line& line, const FlutterProjectArgs* args) {
  // Works in two passes: it first puts the arguments on the line, then looks for faults, so that
  // most refusals come with the full picture. The early returns are for input that could not be
  // decoded further.
  if (args == nullptr) return "no project args";
  line["struct_size"] = args->struct_size;
  // Everything after this reads members that a shorter struct would not contain, so the size has
  // to be settled first.
  if (args->struct_size < sizeof(FlutterProjectArgs)) return "the project args are too small";
  line["assets_path"] = OrNull(args->assets_path);
  line["icu_data_path"] = OrNull(args->icu_data_path);
  line["command_line_argc"] = args->command_line_argc;
  line["argv_null"] = args->command_line_argv == nullptr;
  // Stops the loop below from indexing a null array. A count of 2 with a null argv is refused,
  // while a count of 0 is accepted with or without an array.
  if (args->command_line_argc < 0 || (args->command_line_argc > 0 && args->command_line_argv == nullptr)) {
    return "command_line_argc does not match command_line_argv";
  }
  nlohmann::ordered_json argv = nlohmann::ordered_json::array();
  // A null entry is traced as null at its position and refused further down, once the rest of the
  // arguments are on the line too.
  for (int i = 0; i < args->command_line_argc; ++i) argv.push_back(OrNull(args->command_line_argv[i]));
  line["argv"] = argv;
  line["platform_message_callback"] = args->platform_message_callback != nullptr;
  line["shutdown_dart_vm_when_done"] = args->shutdown_dart_vm_when_done;
  line["aot_data"] = args->aot_data != nullptr;
  const FlutterCustomTaskRunners* runners = args->custom_task_runners;
  if (runners == nullptr) {
    line["custom_task_runners"] = nullptr;
  } else {
    // same_description compares addresses, not contents: it is true when the shell passed one
    // description for both runners, and false for two separate descriptions with equal members.
    line["custom_task_runners"] = {{"struct_size", runners->struct_size},
                                   {"platform_task_runner", DescribeRunner(runners->platform_task_runner)},
                                   {"render_task_runner", DescribeRunner(runners->render_task_runner)},
                                   {"same_description", runners->platform_task_runner == runners->render_task_runner},
                                   {"thread_priority_setter", runners->thread_priority_setter != nullptr}};
  }
  line["set_members"] = SetMembers(*args);
  if (args->assets_path == nullptr || args->icu_data_path == nullptr)
    return "assets_path and icu_data_path are required";
  // Runs after the decoding above, so the trace already shows which position held the null.
  for (int i = 0; i < args->command_line_argc; ++i) {
    if (args->command_line_argv[i] == nullptr) return "a null string in command_line_argv";
  }
  // Every task must reach the shell's main thread: this engine has no threads
  // that could run them itself.
  if (runners == nullptr || runners->struct_size < sizeof(FlutterCustomTaskRunners)) {
    return "the stand-in needs custom task runners";
  }
  // Both runners must pass. One description used for both is simply checked twice, which is
  // allowed.
  for (const FlutterTaskRunnerDescription* runner : {runners->platform_task_runner, runners->render_task_runner}) {
    // The order matters: null is ruled out before struct_size is read, and the size before the two
    // callbacks, which a shorter struct might not hold.
    if (runner == nullptr || runner->struct_size < sizeof(FlutterTaskRunnerDescription) ||
        runner->post_task_callback == nullptr || runner->runs_task_on_current_thread_callback == nullptr) {
      return "each task runner needs its struct_size, post_task_callback and runs_task_on_current_thread_callback";
    }
  }
  return "";
}

// Tells whether the handle was made here and has not been collected. A null handle converts to 0,
// which is not in the set as the numbers start above 0xa0700000, so an AOT engine run without
// aot_data is refused.
bool KnownAotData(FlutterEngineAOTData data) {
  Registry& registry = Engines();
  std::lock_guard lock(registry.mutex);
  return registry.aot_data.contains(reinterpret_cast<uintptr_t>(data));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool FlutterEngineRunsAOTCompiledDartCode(void) {
  Line line = standin::trace::Begin("FlutterEngineRunsAOTCompiledDartCode");
  auto script = SessionScript(line);
  // Without a script, or with a bad one, the answer is false, and the shell is told that this
  // engine does not run AOT code.
  bool aot = script && *script && (*script)->aot;
  line["result"] = aot;
  standin::trace::Write(line);
  return aot;
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineCreateAOTData(const FlutterEngineAOTDataSource* source, FlutterEngineAOTData* data_out) {
  Line line = standin::trace::Begin("FlutterEngineCreateAOTData");
  auto script = SessionScript(line);
  // Both pointers are needed: the source is read just below and a handle can only be returned
  // through data_out.
  if (source == nullptr || data_out == nullptr) return Refused(line, "no source or no place for the data");
  line["type"] = source->type;
  if (source->type != kFlutterEngineAOTDataSourceTypeElfPath) return Refused(line, "unknown source type");
  line["elf_path"] = OrNull(source->elf_path);
  if (source->elf_path == nullptr) return Refused(line, "no elf_path");
  // Whether the file exists is only traced. It does not change the result, which comes from the
  // script, so a path to nothing still succeeds unless the script says otherwise.
  struct stat status{};
  line["elf_exists"] = ::stat(source->elf_path, &status) == 0;
  // kSuccess stands in for the scripted result when there is no script or a bad one. Other values
  // are passed to the shell as they are, and then data_out is left untouched.
  int result = script && *script ? (*script)->create_aot_result : kSuccess;
  if (result == kSuccess) {
    Registry& registry = Engines();
    std::lock_guard lock(registry.mutex);
    // The first handle is 0xa0700000 + 16 * 1 = 0xa0700010, the next 0xa0700020. Taking the number
    // and recording it under one lock keeps two threads from getting the same handle.
    uintptr_t data = 0xa0700000 + 16 * registry.next_aot_data++;
    registry.aot_data.insert(data);
    *data_out = reinterpret_cast<FlutterEngineAOTData>(data);
  }
  line["result"] = result;
  standin::trace::Write(line);
  return static_cast<FlutterEngineResult>(result);
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineCollectAOTData(FlutterEngineAOTData data) {
  Line line = standin::trace::Begin("FlutterEngineCollectAOTData");
  auto script = SessionScript(line);
  bool known = false;
  {
    Registry& registry = Engines();
    std::lock_guard lock(registry.mutex);
    // erase reports how many entries it removed, so the lookup and the removal are one step under
    // the lock. Of two threads collecting the same data, one sees 1 and the other 0.
    known = registry.aot_data.erase(reinterpret_cast<uintptr_t>(data)) == 1;
  }
  line["known"] = known;
  if (!known) return Refused(line, "AOT data this engine never made, or collected twice");
  // The data is already forgotten by now. If the script makes the collection fail, a second try
  // with the same handle is refused as unknown.
  int result = script && *script ? (*script)->collect_aot_result : kSuccess;
  line["result"] = result;
  standin::trace::Write(line);
  return static_cast<FlutterEngineResult>(result);
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineRun(size_t version,
                                                                            const FlutterRendererConfig* config,
                                                                            const FlutterProjectArgs* args,
                                                                            void* user_data,
                                                                            FlutterEngine* engine_out) {
  // After a failed run the shell may end the process at once, without exit
  // handlers: what is traced by then must be in the file before it hears back.
  struct FlushedOnReturn {
    // Declared before the line and the other locals, so it is destroyed after them, on each way
    // out of the function. Moving it further down would let the early refusals return without a
    // flush.
    ~FlushedOnReturn() { standin::trace::Flush(); }
  } flushed;
  Line line = standin::trace::Begin("FlutterEngineRun");
  auto script = SessionScript(line);
  line["version"] = version;
  line["user_data"] = user_data != nullptr;
  // Cleared before the first refusal, so a shell that looks at the handle after a failed run finds
  // null and not whatever was there. The null_handle case below relies on this as well.
  if (engine_out != nullptr) *engine_out = nullptr;
  // A start under a script that could not be read would play something other than the test asked
  // for, so a bad script is an error here.
  if (!script) return Refused(line, "bad script: " + script.error());
  // The version must match exactly. This comes before the config and args are read, because their
  // layout depends on the version, and it has a result code of its own.
  if (version != TARNWICK_ENGINE_API_VERSION) {
    line["error"] = "unsupported embedder API version";
    line["result"] = kInvalidLibraryVersion;
    standin::trace::Write(line);
    return kInvalidLibraryVersion;
  }
  std::string renderer_fault = DescribeRenderer(line, config);
  if (!renderer_fault.empty()) return Refused(line, renderer_fault);
  std::string args_fault = DescribeArgs(line, args);
  if (!args_fault.empty()) return Refused(line, args_fault);
  // Checked after the arguments, so that a call with several faults still has its config and args
  // decoded in the trace.
  if (engine_out == nullptr) return Refused(line, "no place for the engine handle");
  bool aot = *script && (*script)->aot;
  // The data must have come from FlutterEngineCreateAOTData and must not have been collected yet.
  // An engine that is not AOT ignores aot_data.
  if (aot && !KnownAotData(args->aot_data)) return Refused(line, "an AOT engine needs the aot_data it made");

  // An engine that takes its time to start: the shell's start-up is still in progress meanwhile.
  if (*script) std::this_thread::sleep_for(std::chrono::milliseconds((*script)->run_sleep_ms));
  // These settings are read now because the script is moved into the engine further down and must
  // not be read after that.
  int result = *script ? (*script)->run_result : kSuccess;
  bool null_handle = *script && (*script)->null_handle;
  line["result"] = result;
  line["null_handle"] = null_handle;
  // No engine is made here, whatever the result: with kSuccess the shell gets a success together
  // with a null handle.
  if (null_handle) {
    standin::trace::Write(line);
    return static_cast<FlutterEngineResult>(result);
  }

  const FlutterOpenGLRendererConfig& gl = config->open_gl;
  // The callbacks are copied out of the config and the args, whose memory belongs to the caller
  // and need not outlast this call.
  standin::ShellCallbacks shell;
  shell.user_data = user_data;
  shell.make_current = gl.make_current;
  shell.clear_current = gl.clear_current;
  shell.present = gl.present;
  shell.fbo_callback = gl.fbo_callback;
  shell.make_resource_current = gl.make_resource_current;
  shell.gl_proc_resolver = gl.gl_proc_resolver;
  shell.gl_external_texture_frame_callback = gl.gl_external_texture_frame_callback;
  shell.platform_message_callback = args->platform_message_callback;
  shell.update_semantics_callback2 = args->update_semantics_callback2;
  shell.vsync_callback = args->vsync_callback;
  shell.log_message_callback = args->log_message_callback;
  shell.on_pre_engine_restart_callback = args->on_pre_engine_restart_callback;
  // The descriptions are copied by value, too. DescribeArgs has already made sure that none of the
  // pointers followed here is null.
  shell.platform_runner = *args->custom_task_runners->platform_task_runner;
  shell.render_runner = *args->custom_task_runners->render_task_runner;
  // Must run on the thread that called FlutterEngineRun: the constructor notes the current thread
  // as the engine's main thread.
  auto engine = std::make_shared<standin::Engine>(shell, std::move(*script));
  FlutterEngine handle = reinterpret_cast<FlutterEngine>(engine.get());
  {
    Registry& registry = Engines();
    std::lock_guard lock(registry.mutex);
    // The engine has to be in the table, and its handle with the shell, before Start. The player
    // thread may call into the shell at once, and a call back with that handle would otherwise be
    // refused as unknown.
    registry.engines[handle] = engine;
  }
  *engine_out = handle;
  // Traced before Start, so the line for the run comes ahead of what the player thread traces.
  // Going through the engine also counts it for a wait step on FlutterEngineRun.
  engine->Trace(line);
  // An engine that reports failure has started nothing, but its handle can still be shut down.
  if (result == kSuccess) engine->Start();
  return static_cast<FlutterEngineResult>(result);
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineShutdown(FlutterEngine engine) {
  std::shared_ptr<standin::Engine> running;
  {
    Registry& registry = Engines();
    std::lock_guard lock(registry.mutex);
    auto found = registry.engines.find(engine);
    if (found != registry.engines.end()) {
      // Finding and removing happen under one lock, so of two shutdowns for the same handle one
      // gets the engine and the other is refused. Later calls no longer find it, while those
      // already inside keep their own share.
      running = std::move(found->second);
      registry.engines.erase(found);
    }
  }
  if (running == nullptr) {
    Line line = standin::trace::Begin("FlutterEngineShutdown");
    return Refused(line, "unknown engine handle (never started, or already shut down)");
  }
  // Called with the table unlocked, because Shutdown joins the player thread and may sleep. With
  // the lock held, a callback on the player thread that calls this API would wait for the lock
  // while the join waits for it.
  return running->Shutdown();
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineSendWindowMetricsEvent(FlutterEngine engine, const FlutterWindowMetricsEvent* event) {
  // The event goes on unchecked. The engine checks it, so that a faulty event is traced with its
  // decoded fields and counted for wait steps.
  return OnEngine(engine, "FlutterEngineSendWindowMetricsEvent",
                  [&](standin::Engine& running) { return running.SendWindowMetrics(event); });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineSendPointerEvent(FlutterEngine engine, const FlutterPointerEvent* events, size_t events_count) {
  return OnEngine(engine, "FlutterEngineSendPointerEvent",
                  [&](standin::Engine& running) { return running.SendPointerEvents(events, events_count); });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineSendPlatformMessage(FlutterEngine engine, const FlutterPlatformMessage* message) {
  return OnEngine(engine, "FlutterEngineSendPlatformMessage",
                  [&](standin::Engine& running) { return running.SendPlatformMessage(message); });
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineSendKeyEvent(FlutterEngine engine,
                                                                                     const FlutterKeyEvent* event,
                                                                                     FlutterKeyEventCallback callback,
                                                                                     void* user_data) {
  // The callback is not run inside this call: the engine posts it as a platform task, so it runs
  // when the shell hands that task to FlutterEngineRunTask.
  return OnEngine(engine, "FlutterEngineSendKeyEvent",
                  [&](standin::Engine& running) { return running.SendKeyEvent(event, callback, user_data); });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterPlatformMessageCreateResponseHandle(FlutterEngine engine, FlutterDataCallback data_callback, void* user_data,
                                           FlutterPlatformMessageResponseHandle** response_out) {
  // The handle made here belongs to this engine: another engine has its own table and does not
  // look it up here.
  return OnEngine(engine, "FlutterPlatformMessageCreateResponseHandle", [&](standin::Engine& running) {
    return running.CreateResponseHandle(data_callback, user_data, response_out);
  });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterPlatformMessageReleaseResponseHandle(FlutterEngine engine, FlutterPlatformMessageResponseHandle* response) {
  return OnEngine(engine, "FlutterPlatformMessageReleaseResponseHandle",
                  [&](standin::Engine& running) { return running.ReleaseResponseHandle(response); });
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineSendPlatformMessageResponse(
    FlutterEngine engine, const FlutterPlatformMessageResponseHandle* handle, const uint8_t* data, size_t data_length) {
  return OnEngine(engine, "FlutterEngineSendPlatformMessageResponse", [&](standin::Engine& running) {
    return running.SendPlatformMessageResponse(handle, data, data_length);
  });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineRegisterExternalTexture(FlutterEngine engine, int64_t texture_identifier) {
  return OnEngine(engine, "FlutterEngineRegisterExternalTexture", [&](standin::Engine& running) {
    // ExternalTexture serves three API calls and picks its action by comparing this name, so the
    // spelling must match exactly. A name it does not know falls through to the check for an
    // available frame.
    return running.ExternalTexture("FlutterEngineRegisterExternalTexture", texture_identifier);
  });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineUnregisterExternalTexture(FlutterEngine engine, int64_t texture_identifier) {
  return OnEngine(engine, "FlutterEngineUnregisterExternalTexture", [&](standin::Engine& running) {
    return running.ExternalTexture("FlutterEngineUnregisterExternalTexture", texture_identifier);
  });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineMarkExternalTextureFrameAvailable(FlutterEngine engine, int64_t texture_identifier) {
  return OnEngine(engine, "FlutterEngineMarkExternalTextureFrameAvailable", [&](standin::Engine& running) {
    return running.ExternalTexture("FlutterEngineMarkExternalTextureFrameAvailable", texture_identifier);
  });
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineOnVsync(FlutterEngine engine, intptr_t baton,
                                                                                uint64_t frame_start_time_nanos,
                                                                                uint64_t frame_target_time_nanos) {
  // The engine answers this only on its main thread and refuses it elsewhere, unlike most calls
  // passed on here.
  return OnEngine(engine, "FlutterEngineOnVsync", [&](standin::Engine& running) {
    return running.OnVsync(baton, frame_start_time_nanos, frame_target_time_nanos);
  });
}

__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineNotifyDisplayUpdate(FlutterEngine engine, FlutterEngineDisplaysUpdateType update_type,
                                 const FlutterEngineDisplay* displays, size_t display_count) {
  return OnEngine(engine, "FlutterEngineNotifyDisplayUpdate", [&](standin::Engine& running) {
    return running.NotifyDisplayUpdate(update_type, displays, display_count);
  });
}

// Read on every task the shell schedules, so it is not traced.
__attribute__((visibility("default"))) uint64_t FlutterEngineGetCurrentTime(void) {
  return standin::trace::NowNanos();
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineRunTask(FlutterEngine engine,
                                                                                const FlutterTask* task) {
  // The way back in for work the engine posted: the shell returns the task number here when the
  // task is due, and the engine runs the closure kept under it.
  return OnEngine(engine, "FlutterEngineRunTask", [&](standin::Engine& running) { return running.RunTask(task); });
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineUpdateLocales(FlutterEngine engine,
                                                                                      const FlutterLocale** locales,
                                                                                      size_t locales_count) {
  return OnEngine(engine, "FlutterEngineUpdateLocales",
                  [&](standin::Engine& running) { return running.UpdateLocales(locales, locales_count); });
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineUpdateSemanticsEnabled(FlutterEngine engine,
                                                                                               bool enabled) {
  return OnEngine(engine, "FlutterEngineUpdateSemanticsEnabled",
                  [&](standin::Engine& running) { return running.UpdateSemanticsEnabled(enabled); });
}

__attribute__((visibility("default"))) FlutterEngineResult FlutterEngineDispatchSemanticsAction(
    FlutterEngine engine, uint64_t node_id, FlutterSemanticsAction action, const uint8_t* data, size_t data_length) {
  return OnEngine(engine, "FlutterEngineDispatchSemanticsAction", [&](standin::Engine& running) {
    // This older call has no view argument; -1 makes the engine leave view_id out of the trace and
    // skip the refusal of unknown views.
    return running.SemanticsAction("FlutterEngineDispatchSemanticsAction", -1, node_id, static_cast<uint32_t>(action),
                                   data, data_length);
  });
}

// Not exported: an engine that has it hands it out only through its table.
FlutterEngineResult SendSemanticsAction(FlutterEngine engine, const FlutterSendSemanticsActionInfo* info) {
  return OnEngine(engine, "FlutterEngineSendSemanticsAction", [&](standin::Engine& running) {
    // The handle was looked up first, so a bad handle is reported before a bad info. The size is
    // checked before the members are read, since view_id and the others may not exist in a shorter
    // struct.
    if (info == nullptr || info->struct_size < sizeof(FlutterSendSemanticsActionInfo)) {
      Line line = standin::trace::Begin("FlutterEngineSendSemanticsAction");
      return Refused(line, "no action info, or one too small");
    }
    return running.SemanticsAction("FlutterEngineSendSemanticsAction", info->view_id, info->node_id,
                                   static_cast<uint32_t>(info->action), info->data, info->data_length);
  });
}

// Fills only the semantics entries the shell looks up; the script may leave
// out FlutterEngineSendSemanticsAction to stand for an older engine.
__attribute__((visibility("default"))) FlutterEngineResult
FlutterEngineGetProcAddresses(FlutterEngineProcTable* table) {
  Line line = standin::trace::Begin("FlutterEngineGetProcAddresses");
  auto script = SessionScript(line);
  if (table == nullptr) return Refused(line, "no table");
  line["struct_size"] = table->struct_size;
  // The entry is offered by default, also with a bad script; only a script that turns it off takes
  // it away.
  const bool send = !script || !*script || (*script)->send_semantics_action;
  // Writing the entry into a shorter table would run past the caller's memory. Null is written on
  // purpose when the entry is turned off, so the shell does not keep an old pointer.
  if (table->struct_size >= sizeof(FlutterEngineProcTable))
    table->SendSemanticsAction = send ? SendSemanticsAction : nullptr;
  line["send_semantics_action"] = send;
  line["result"] = kSuccess;
  standin::trace::Write(line);
  return kSuccess;
}

}  // extern "C"
