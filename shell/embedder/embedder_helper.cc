/*
 * Starts the engine with C records whose callbacks are the proxy functions, and makes the small
 * helper records around that start. The user data given to runFlutter goes both to the engine and
 * to the task runner, so the proxies reach the same cell whichever record the call came through.
 * Results of the engine's functions go back to the caller unchanged.
 */
#include "shell/embedder/embedder_helper.h"

#include "shell/embedder/embedder_proxy.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::embedder {

FlutterEngineResult runFlutter(void* userData, ::FlutterEngine* engineOut, FlutterProjectArgs& args) {
  internal::assertMainThread();
  // The braces zero the whole record, so the callbacks not set below, such as
  // fbo_with_frame_info_callback and present_with_info, are null.
  FlutterRendererConfig config{};
  config.type = kOpenGL;
  config.open_gl.struct_size = kOpenGLRendererConfigSize;
  config.open_gl.make_current = proxy_make_current;
  config.open_gl.clear_current = proxy_clear_current;
  config.open_gl.present = proxy_present;
  config.open_gl.fbo_callback = proxy_fbo_callback;
  config.open_gl.make_resource_current = proxy_make_resource_current;
  config.open_gl.fbo_reset_after_present = false;
  config.open_gl.gl_proc_resolver = proxy_gl_proc_resolver;
  config.open_gl.gl_external_texture_frame_callback = proxy_gl_external_texture_frame_callback;

  // One runner on the main thread serves the engine as platform and as render runner.
  FlutterTaskRunnerDescription mainRunner{};
  mainRunner.struct_size = kTaskRunnerDescriptionSize;
  // Task callbacks receive this pointer, not the one passed to FlutterEngineRun; the two must name
  // the same cell.
  mainRunner.user_data = userData;
  mainRunner.runs_task_on_current_thread_callback = proxy_runs_task_on_current_thread_callback;
  mainRunner.post_task_callback = proxy_post_task_callback;
  mainRunner.identifier = 0;

  FlutterCustomTaskRunners runners{};
  runners.struct_size = kCustomTaskRunnersSize;
  runners.platform_task_runner = &mainRunner;
  runners.render_task_runner = &mainRunner;
  runners.thread_priority_setter = nullptr;

  args.platform_message_callback = proxy_platform_message_callback;
  // The engine calls it only once semantics are enabled; the older semantics callbacks stay null.
  args.update_semantics_callback2 = proxy_update_semantics_callback2;
  args.log_message_callback = proxy_log_message_callback;
  args.on_pre_engine_restart_callback = proxy_on_pre_engine_restart_callback;
  args.custom_task_runners = &runners;
  FlutterEngineResult result = FlutterEngineRun(TARNWICK_ENGINE_API_VERSION, &config, &args, userData, engineOut);
  // The runner records die with this call; the engine has copied what it keeps.
  args.custom_task_runners = nullptr;
  return result;
}

// Stores only the pointer, without copying the text, and returns the record it was given so the
// call can stand inside an expression.
FlutterEngineAOTDataSource& createAOTDataSource(FlutterEngineAOTDataSource& source, const char* elfPath) {
  source.type = kFlutterEngineAOTDataSourceTypeElfPath;
  source.elf_path = elfPath;
  return source;
}

FlutterEngineResult createMessageResponseHandle(::FlutterEngine engine, void* userData,
                                                FlutterPlatformMessageResponseHandle** responseOut) {
  internal::assertMainThread();
  // Here userData is a number in pointer form, the key under which the reply waits;
  // proxy_desktop_binary_reply turns it back and never dereferences it.
  return FlutterPlatformMessageCreateResponseHandle(engine, proxy_desktop_binary_reply, userData, responseOut);
}

}  // namespace tarnwick::embedder
